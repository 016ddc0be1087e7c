// Stands in for the user before a message box in the tests of the real program on Windows: waits
// for a message box with the title TITLE on the desktop (of any program), writes its text in
// UTF-8 on standard output, presses its OK and waits for it to close. Exits 0 then, 1 when no
// such box showed within SECONDS, 2 when it did not close.
//
//   message_box_reader.exe TITLE SECONDS

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "os/path_text.hpp"

namespace {

struct search {
  std::wstring title;
  HWND found = nullptr;
};

std::wstring text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring class_of(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// A message box is a dialog (class "#32770") with its title.
BOOL CALLBACK find_box(HWND window, LPARAM context) {
  auto* wanted = reinterpret_cast<search*>(context);
  if (class_of(window) != L"#32770" || text_of(window) != wanted->title) return TRUE;
  wanted->found = window;
  return FALSE;
}

// The message is the box's longest static text (the others are its icon's, empty).
BOOL CALLBACK find_message(HWND window, LPARAM context) {
  auto* message = reinterpret_cast<std::wstring*>(context);
  if (_wcsicmp(class_of(window).c_str(), L"Static") != 0) return TRUE;
  const std::wstring text = text_of(window);
  if (text.size() > message->size()) *message = text;
  return TRUE;
}

// UTF-8, as every message of Velmora's is.
std::string utf8(const std::wstring& text) { return velmora::os::from_wide(text).value_or(""); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 125;
  search wanted{argv[1]};
  const ULONGLONG deadline = GetTickCount64() + 1000ULL * std::wcstoul(argv[2], nullptr, 10);
  while (wanted.found == nullptr && GetTickCount64() < deadline) {
    EnumWindows(find_box, reinterpret_cast<LPARAM>(&wanted));
    if (wanted.found == nullptr) Sleep(50);
  }
  if (wanted.found == nullptr) return 1;
  std::wstring message;
  EnumChildWindows(wanted.found, find_message, reinterpret_cast<LPARAM>(&message));
  std::fputs(utf8(message).c_str(), stdout);
  std::fflush(stdout);
  PostMessageW(wanted.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(wanted.found, IDOK)));
  while (IsWindow(wanted.found)) {
    if (GetTickCount64() >= deadline + 10'000) return 2;
    Sleep(50);
  }
  return 0;
}

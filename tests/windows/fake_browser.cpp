// A stand-in for the browser in the tests of the real program on Windows: it writes its
// argument list, the program's own name first, one per line in UTF-8, to the file "launched" in
// the folder above its own, and exits, with the status that the variable
// VELMORA_FAKE_BROWSER_STATUS names (0 without it; a browser that cannot open its window ends
// with a failure). The Linux tests' stand-in is a shell script that does the same.

#include <windows.h>

#include <cstdlib>
#include <string>

#include "os/path_text.hpp"

namespace {

// UTF-8, as every message of Velmora's is.
std::string utf8(const std::wstring& text) { return velmora::os::from_wide(text).value_or(""); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring own(MAX_PATH * 4, L'\0');
  own.resize(GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
  const std::wstring folder = own.substr(0, own.find_last_of(L'\\'));
  const std::wstring record = folder.substr(0, folder.find_last_of(L'\\')) + L"\\launched";
  std::string text;
  for (int i = 0; i < argc; ++i) text += utf8(argv[i]) + "\n";
  // Written aside and moved into place, so that a reader never sees half of it.
  const std::wstring temporary = record + L".tmp";
  const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const bool wrote =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
      written == text.size();
  CloseHandle(file);
  if (!wrote) return 1;
  if (MoveFileExW(temporary.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) return 1;
  const wchar_t* status = _wgetenv(L"VELMORA_FAKE_BROWSER_STATUS");
  return status != nullptr ? static_cast<int>(std::wcstol(status, nullptr, 10)) : 0;
}

#include "windows/windows_check_support.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "os/path_text.hpp"

namespace windows_checks {

namespace library = velmora::library;

int failures = 0;

void report(const std::string& name, bool passed, const std::string& detail) {
  if (!passed) ++failures;
  std::printf("%s  %s%s%s\n", passed ? "PASS" : "FAIL", name.c_str(), detail.empty() ? "" : ": ",
              detail.c_str());
  std::fflush(stdout);
}

void skip(const std::string& name, const std::string& why) {
  std::printf("SKIP  %s: %s\n", name.c_str(), why.c_str());
  std::fflush(stdout);
}

void group(const std::string& name, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    report(name, false, std::string("threw: ") + e.what());
  }
}

std::string utf8(const std::wstring& text) {
  const std::optional<std::string> out = velmora::os::from_wide(text);
  if (!out) throw std::runtime_error("a name with no UTF-8 form");
  return *out;
}

std::wstring wide(std::string_view text) {
  const std::optional<std::wstring> out = velmora::os::to_wide(text);
  if (!out) throw std::runtime_error("text that is not UTF-8");
  return *out;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return "[" + out + "]";
}

std::wstring long_form(const std::wstring& path) { return L"\\\\?\\" + path; }

void make_folder(const std::wstring& path) {
  if (!CreateDirectoryW(long_form(path).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    throw std::runtime_error("cannot make the folder " + utf8(path));
  }
}

void make_file(const std::wstring& path, std::string_view content) {
  const HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make the file " + utf8(path));
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
}

std::string read_all(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot read " + utf8(path));
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  CloseHandle(file);
  return text;
}

void set_time(const std::wstring& path, std::int64_t seconds, std::int64_t ticks) {
  const HANDLE file = CreateFileW(long_form(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + utf8(path));
  const std::uint64_t since_1601 =
      static_cast<std::uint64_t>((seconds + 11'644'473'600) * 10'000'000 + ticks);
  FILETIME time{static_cast<DWORD>(since_1601 & 0xFFFFFFFF), static_cast<DWORD>(since_1601 >> 32)};
  const bool set = SetFileTime(file, nullptr, nullptr, &time) != 0;
  CloseHandle(file);
  if (!set) throw std::runtime_error("cannot set the time of " + utf8(path));
}

void walk_record::pdf_found(const std::string& folder_path, const std::string& name,
                            double mod_time) {
  pdfs.push_back(library::join_library_path(folder_path, name));
  times.push_back(mod_time);
}

double walk_record::time_of(const std::string& path) const {
  const auto at = std::find(pdfs.begin(), pdfs.end(), path);
  if (at == pdfs.end()) throw std::runtime_error("not found: " + path);
  return times[static_cast<std::size_t>(at - pdfs.begin())];
}

void expected_walk(const std::wstring& folder, const std::string& library_path,
                   std::vector<std::string>& out) {
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW(long_form(folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> subfolders;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) subfolders.push_back(name);
    } else if (library::has_pdf_extension(utf8(name))) {
      out.push_back(library_path + "/" + utf8(name));
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  for (const std::wstring& name : subfolders) {
    expected_walk(folder + L"\\" + name, library_path + "/" + utf8(name), out);
  }
}

}  // namespace windows_checks

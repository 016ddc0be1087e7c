/*
 * Turns a library path into the name handed to Windows. The UTF-8 overload first refuses what it
 * cannot convert; both overloads then share one rewriting step for slashes and the long-path
 * prefix.
 */
#include "os/system_path.hpp"

#ifdef _WIN32
#include <algorithm>

#include "os/path_text.hpp"

namespace velmora::os {

namespace {

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

std::wstring system_form(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  // \\?\... and \\.\... are the system's own names already.
  const bool system_name = path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\") ||
                           path == L"\\\\?" || path == L"\\\\.";
  // Must come before the network case: these names also begin with two backslashes and would gain
  // a UNC prefix there.
  if (system_name) return path;
  // A network root: \\server\share becomes \\?\UNC\server\share.
  if (path.size() > 2 && path.starts_with(L"\\\\") && path[2] != L'\\') {
    path.replace(0, 2, L"\\\\?\\UNC\\");
    return path;
  }
  const bool on_drive = path.size() >= 2 && is_drive_letter(path[0]) && path[1] == L':' &&
                        (path.size() == 2 || path[2] == L'\\');
  if (on_drive) {
    path.insert(0, L"\\\\?\\");
    // Four prefix characters and "C:" make 6, so only a bare drive gets the backslash: "C:"
    // becomes "\\?\C:\".
    if (path.size() == 6) path += L'\\';  // "\\?\C:" would name the volume, not its root
  }
  return path;
}

}  // namespace

std::optional<std::wstring> system_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<std::wstring> wide = to_wide(path);
  if (!wide) return std::nullopt;
  return system_form(std::move(*wide));
}

std::wstring system_path(const std::filesystem::path& path) { return system_form(path.native()); }

}  // namespace velmora::os
#endif

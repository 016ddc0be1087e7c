#pragma once
// The names under which Windows is asked about files: every call that opens, lists, times or
// walks a library file goes through `system_path`, so that each one reaches the same file.
// Nothing here exists on other systems, which take library paths as they are.

#ifdef _WIN32
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::os {

// The name under which the system is asked about a path written in UTF-8 with '/' or '\': the
// whole text in UTF-16 (a character beyond U+FFFF as its surrogate pair), backslashes only, and
// for an absolute path on a drive ("C:/Books") or a network share ("//server/share/Books") the
// "\\?\" or "\\?\UNC\" form, which lifts the limit of 260 characters. The system then takes the
// name as it stands, "." and ".." and trailing dots included: library paths are normalised
// before they get here. Relative paths and the system's own names ("\\?\...", "\\.\...") keep
// their form. Nothing when the text is not strict UTF-8 or holds a NUL.
std::optional<std::wstring> system_path(std::string_view path);
// Texts are UTF-8 (a std::filesystem::path made from one would read it in the code page).
inline std::optional<std::wstring> system_path(const std::string& path) {
  return system_path(std::string_view(path));
}
inline std::optional<std::wstring> system_path(const char* path) {
  return system_path(std::string_view(path));
}

// The same for a path the program holds as a std::filesystem::path (already UTF-16).
std::wstring system_path(const std::filesystem::path& path);

}  // namespace velmora::os
#endif

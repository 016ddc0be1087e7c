#pragma once
// The texts of paths on every system: library paths are UTF-8 texts, which Windows's own calls
// take in UTF-16.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::os {

// The UTF-8 text of a path, on every system. path::string() gives the Windows code page there,
// and throws for a name the code page cannot spell.
std::string utf8_string(const std::filesystem::path& path);

// The path that a UTF-8 text names, on every system (library paths are UTF-8 texts).
std::filesystem::path path_from_utf8(std::string_view text);

#ifdef _WIN32
// UTF-16 for the system's wide calls. Nothing when the text is not strict UTF-8.
std::optional<std::wstring> to_wide(std::string_view text);
// UTF-8 of a name the system gave. Nothing when it holds an unpaired surrogate, which no UTF-8
// text can name.
std::optional<std::string> from_wide(std::wstring_view text);
#endif

}  // namespace velmora::os

#pragma once
// Text rules shared by every part of Velmora: the whitespace set, UTF-8 decoding, and the names
// derived from library paths. All texts are UTF-8 byte strings.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.hpp"

namespace velmora {

// True for the 29 code points of the whitespace set (tab to carriage return, U+001C to U+001F,
// space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_whitespace(char32_t cp);

// UTF-8 decoding and encoding belong to the text layer (text/utf8.hpp); every part names them
// from here as well.
using text::append_utf8;
using text::decode_utf8;
using text::decode_utf8_lenient;
using text::encode_utf8;
using text::is_valid_utf8;

// Removes whitespace-set characters at both ends. Invalid UTF-8 inside is kept as it is.
std::string trim_whitespace(std::string_view text);

// Splits at every run of whitespace-set characters and joins the non-empty pieces with single
// spaces: the result has no whitespace at either end.
std::string collapse_whitespace(std::string_view text);
// The same, and in `trimmed_code_points` the number of code points that trim_whitespace(text)
// keeps, counted in the same pass.
std::string collapse_whitespace(std::string_view text, std::size_t& trimmed_code_points);

// Number of code points in valid UTF-8 (each invalid byte counts as one).
std::size_t code_point_count(std::string_view text);

// The last component of a path: the text after its last '/' or '\' (and after a drive
// designator such as "C:"); empty when the path ends in a separator; the whole text when it has
// none.
std::string display_name(std::string_view path);

// The last component of a path's parent folder; when that component is empty, because the
// parent is a file-system root such as "C:/" or "/", the parent folder's path itself.
std::string folder_label(std::string_view path);

// Lower-cases ASCII letters only; other bytes are left alone.
std::string ascii_lower(std::string_view text);

// `text` without the spaces and tabs at its ends (as HTTP header values are read).
std::string_view trim_spaces_and_tabs(std::string_view text);

// The pieces of `text` between `separator`s, empty pieces left out.
std::vector<std::string_view> split_skipping_empty(std::string_view text, char separator);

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

}  // namespace velmora

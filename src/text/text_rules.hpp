#pragma once
// Text rules shared by every part of Velmora: the whitespace set, and the names derived from
// library paths. All texts are UTF-8 byte strings.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::text {

// True for the 29 code points of the whitespace set (tab to carriage return, U+001C to U+001F,
// space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_whitespace(char32_t cp);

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

}  // namespace velmora::text

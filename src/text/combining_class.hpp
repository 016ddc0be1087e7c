#pragma once
// Unicode's canonical combining classes (the Canonical_Combining_Class property), which order
// the marks drawn on one letter: marks of different classes stand in increasing class order in
// Unicode's canonical order, marks of one class in the order they were written. The table is
// generated from Unicode's character database (scripts/make-combining-class-table);
// `combining_class_unicode_version` names the version it was made from.

#include <cstdint>
#include <string_view>

namespace velmora::text {

// The class of `c`: 0 for letters, digits, spaces and every character that is not reordered,
// 1 to 240 for combining marks (Hebrew points 10 to 26, Arabic harakat 27 to 35, most accents
// above 230).
std::uint8_t combining_class_of(char32_t c);

// The Unicode version of the table, such as "15.0.0".
extern const std::string_view combining_class_unicode_version;

}  // namespace velmora::text

/*
 * Finds the class of a code point by binary search in a sorted table of ranges, and gives L to
 * whatever no range covers. Compile-time checks hold the table to the ascending order that the
 * search relies on.
 */
#include "text/bidi_class.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace velmora::text {

namespace {

struct class_range {
  char32_t first, last;
  bidi_class cls;
};

#include "text/bidi_class_table.inc"

constexpr bool ranges_ascend() {
  for (std::size_t i = 0; i < std::size(class_table); ++i) {
    if (class_table[i].first > class_table[i].last) return false;
    if (i > 0 && class_table[i].first <= class_table[i - 1].last) return false;
  }
  return true;
}
static_assert(ranges_ascend(), "the class ranges ascend without overlapping");
static_assert(first_right_to_left == table_first_right_to_left,
              "first_right_to_left names the table's first right-to-left code point");

}  // namespace

const std::string_view bidi_class_unicode_version = table_unicode_version;

bidi_class bidi_class_of(char32_t c) {
  if (c >= U'A' && c <= U'Z') return bidi_class::L;
  if (c >= U'a' && c <= U'z') return bidi_class::L;
  const auto* end = std::end(class_table);
  // The search finds the first range that starts after c, so only the range before it can hold c.
  // When there is none before it, c lies below the whole table.
  const auto* it = std::upper_bound(std::begin(class_table), end, c,
                                    [](char32_t v, const class_range& r) { return v < r.first; });
  if (it == std::begin(class_table)) return bidi_class::L;
  --it;
  return c <= it->last ? it->cls : bidi_class::L;
}

}  // namespace velmora::text

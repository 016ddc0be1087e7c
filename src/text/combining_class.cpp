/*
 * Finds a character's class by binary search in a table of ranges, whose order is checked at
 * compile time; a character in no range gets 0.
 */
#include "text/combining_class.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace velmora::text {

namespace {

struct class_range {
  char32_t first, last;
  std::uint8_t value;
};

#include "text/combining_class_table.inc"

constexpr bool ranges_ascend() {
  for (std::size_t i = 0; i < std::size(class_table); ++i) {
    if (class_table[i].first > class_table[i].last) return false;
    if (i > 0 && class_table[i].first <= class_table[i - 1].last) return false;
  }
  return true;
}
static_assert(ranges_ascend(), "the class ranges ascend without overlapping");
static_assert(class_table[0].first >= 0x0300, "no character below U+0300 has a class");

}  // namespace

const std::string_view combining_class_unicode_version = table_unicode_version;

std::uint8_t combining_class_of(char32_t c) {
  // Keeps the search from returning the first range, which the step back below would leave.
  if (c < class_table[0].first) return 0;
  const auto* end = std::end(class_table);
  const auto* it = std::upper_bound(std::begin(class_table), end, c,
                                    [](char32_t v, const class_range& r) { return v < r.first; });
  // The last range starting at or before `c`: with ranges 10-12 and 20-25, 15 lands on 10-12, lies
  // past its end and gets 0.
  --it;
  return c <= it->last ? it->value : 0;
}

}  // namespace velmora::text

/*
 * Checks two functions on filler such as dot leaders, dashes and underscores: one replaces a long
 * run with a single ellipsis, the other measures how much of a text is filler.
 */
#include "text/filler.hpp"

#include <gtest/gtest.h>

namespace velmora::text {
namespace {

// The rows put the limit between three marks and four: the dots of "wait..." stay, while four
// spaced dashes collapse.
TEST(collapse_filler, leaves_short_runs_and_collapses_long_ones) {
  struct case_t {
    const char* text;
    const char* expected;
  };
  const case_t cases[] = {
      {"a . . . . . . b", "a \u2026 b"},
      {"a.........b", "a \u2026 b"},
      {"Chapter 1 ____________ 7", "Chapter 1 \u2026 7"},
      {"e.g. and 3.14", "e.g. and 3.14"},
      {"wait... what", "wait... what"},
      {"- - - -", "\u2026"},
      {"x ---- ", "x \u2026 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(collapse_filler(c.text), c.expected);
  }
}

TEST(filler_share, tells_a_table_of_contents_from_running_text) {
  struct case_t {
    const char* name;
    const char* text;
    // Both bounds are inclusive. Empty text must give exactly 0; a NaN from dividing by its length
    // would fail both comparisons.
    double low, high;
  };
  const case_t cases[] = {
      {"running text", "Magnetic tape stores data on a strip. It is read in order.", 0.0, 0.05},
      {"dot leaders", "Tape . . . . . . . . . . 12 Disks . . . . . . . . . . 14", 0.4, 0.7},
      {"filler alone", "..........", 1.0, 1.0},
      {"nothing", "", 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(filler_share(c.text), c.low);
    EXPECT_LE(filler_share(c.text), c.high);
  }
}

}  // namespace
}  // namespace velmora::text

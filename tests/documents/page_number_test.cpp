/*
 * Runs parse_page_number over a table of strings and compares each answer with a 64-bit number or
 * with no value. Surrounding whitespace and one sign are accepted, and anything else beside the
 * ASCII digits makes the whole input invalid. Whether a document has such a page is not decided
 * here.
 */
#include "documents/page_number.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velmora::documents {
namespace {

constexpr auto max64 = std::numeric_limits<std::int64_t>::max();
constexpr auto min64 = std::numeric_limits<std::int64_t>::min();

TEST(parse_page_number, reads_exactly_the_signed_decimal_integers) {
  struct case_t {
    const char* name;
    // A std::string carries its own length, which the case with a NUL byte needs: as a plain C
    // string "7\0" would end after the 7 and count as valid.
    std::string input;
    std::optional<std::int64_t> expected;
  };
  // Numbers too large for 64 bits are still valid and stop at the nearest limit:
  // 9223372036854775808 gives max64, not a wrapped negative number. No value is kept for text that
  // is not a number, so "-0" gives 0 while "-" gives nothing.
  const case_t cases[] = {
      {"plain", "7", 7},
      {"leading zeros", "007", 7},
      {"space before", " 7", 7},
      {"plus sign", "+3", 3},
      {"minus sign", "-2", -2},
      {"minus zero", "-0", 0},
      {"tabs and line ends", "\t12\r\n", 12},
      {"no-break space and ideographic space", "\u00a012\u3000", 12},
      {"every kind of unicode space",
       "\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u0085"
       "5\u001c",
       5},
      {"largest 64-bit value", "9223372036854775807", max64},
      {"lowest 64-bit value", "-9223372036854775808", min64},
      {"one past the largest saturates", "9223372036854775808", max64},
      {"far past the largest saturates", "99999999999999999999", max64},
      {"far below the lowest saturates", "-99999999999999999999", min64},
      {"a page past 32 bits keeps its size", "4294967297", std::int64_t{4294967297}},

      {"empty", "", std::nullopt},
      {"spaces only", "   ", std::nullopt},
      {"sign only", "-", std::nullopt},
      {"sign then space", "- 3", std::nullopt},
      {"two signs", "+-3", std::nullopt},
      {"letters", "abc", std::nullopt},
      {"digits then letters", "12abc", std::nullopt},
      {"decimal point", "1.0", std::nullopt},
      {"hexadecimal", "0x10", std::nullopt},
      {"exponent", "1e3", std::nullopt},
      {"inner space", "1 2", std::nullopt},
      {"digit separator", "1_000", std::nullopt},
      {"thousands comma", "1,000", std::nullopt},
      {"zero-width space is not whitespace", "\u200b7", std::nullopt},
      {"arabic-indic digits", "\u0663", std::nullopt},
      {"fullwidth digits", "\uff17", std::nullopt},
      {"nul byte", std::string("7\0", 2), std::nullopt},
      {"invalid utf-8", "7\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_page_number(c.input), c.expected);
  }
}

}  // namespace
}  // namespace velmora::documents

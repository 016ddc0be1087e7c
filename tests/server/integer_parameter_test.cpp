/*
 * Pins down how query text becomes a 64-bit integer and how the find and preview parameters apply
 * their defaults and bounds. The first table calls the parser directly, while the later tests
 * build a bare HTTP request and read a parameter from it. Text that is no integer gives the
 * default for offset and limit, but makes the page parameter throw.
 */
#include "server/integer_parameter.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace velmora::server {
namespace {

// Text beyond either end of the 64-bit range is expected to give the nearest end, not to count as
// invalid.
constexpr auto max64 = std::numeric_limits<std::int64_t>::max();
constexpr auto min64 = std::numeric_limits<std::int64_t>::min();

TEST(integer_of, reads_exactly_the_signed_decimal_integers) {
  struct case_t {
    const char* name;
    // A std::string with an explicit length keeps the NUL byte case at two bytes; a plain C string
    // would end after the 7 and look valid.
    std::string input;
    // Empty means the text is no integer, which differs from a parsed zero such as "-0".
    std::optional<std::int64_t> expected;
  };
  // Whitespace is dropped at both ends only, and at most one sign may stand directly before ASCII
  // digits: " 7" gives 7, while "- 3" and "1 2" give nothing. 4294967297 is 2^32 + 1, so a parser
  // that narrowed to 32 bits would return 1 for it.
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
    // Names the table row in a failure message, as all rows share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(integer_of(c.input), c.expected);
  }
}

// Each parameter's value for what a request gives: the bounds and the defaults of the routes.
TEST(integer_parameter, holds_each_value_to_its_bounds) {
  struct case_t {
    const char* name;
    const integer_parameter& parameter;
    // Empty means the parameter is absent from the request, while "" means it is present without
    // text. For the page these differ: absent gives 1, but "" throws in the test below.
    std::optional<std::string> given;
    std::int64_t expected;
  };
  // The limit treats its two ends differently: 1000 is cut to 100, but 0 and -3 fall back to the
  // default 20 instead of rising to 1. A negative offset becomes 0. The page has no bounds here,
  // so 0 and -1 pass through unchanged and later code has to deal with them.
  const case_t cases[] = {
      {"no offset", find_offset, std::nullopt, 0},
      {"an offset", find_offset, "95", 95},
      {"an offset with its sign", find_offset, "+5", 5},
      {"an offset that is no integer", find_offset, "x", 0},
      {"an empty offset", find_offset, "", 0},
      {"a negative offset", find_offset, "-4", 0},
      {"an offset past 64 bits is past every document", find_offset, "99999999999999999999", max64},
      {"an offset far below 64 bits", find_offset, "-99999999999999999999", 0},

      {"no limit", find_limit, std::nullopt, 20},
      {"a limit", find_limit, " 5 ", 5},
      {"a limit with its sign", find_limit, "+5", 5},
      {"the largest limit", find_limit, "100", 100},
      {"a limit above the largest", find_limit, "1000", 100},
      {"a limit past 64 bits", find_limit, "99999999999999999999", 100},
      {"a limit of zero", find_limit, "0", 20},
      {"a negative limit", find_limit, "-3", 20},
      {"a limit far below 64 bits", find_limit, "-99999999999999999999", 20},
      {"a limit that is no integer", find_limit, "abc", 20},

      {"no page", preview_page_number, std::nullopt, 1},
      {"a page", preview_page_number, "27", 27},
      {"a page with its sign and spaces", preview_page_number, " +40\u3000", 40},
      {"page 0 goes on as it is", preview_page_number, "0", 0},
      {"a negative page goes on as it is", preview_page_number, "-1", -1},
      {"a page past 64 bits", preview_page_number, "99999999999999999999", max64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh request for each row, so no value carries over from the row before.
    httplib::Request http;
    if (c.given) http.params.emplace(std::string(c.parameter.name), *c.given);
    // Only the HTTP part is filled in, so reading a parameter has to work with the null second
    // member.
    EXPECT_EQ(c.parameter.read(request{http, nullptr, false, {}}), c.expected);
  }
}

// The same "abc" that gives a limit of 20 must throw here, so a mistyped page is not silently
// shown as page 1.
TEST(integer_parameter, a_page_that_is_no_integer_fails_the_request) {
  for (const std::string given : {"", "abc", "1.0", "- 3"}) {
    SCOPED_TRACE(given);
    httplib::Request http;
    // The key is written out instead of taken from the parameter. Under another name the value
    // would not be found, the default 1 would come back and nothing would be thrown.
    http.params.emplace("page", given);
    EXPECT_THROW(preview_page_number.read(request{http, nullptr, false, {}}),
                 std::invalid_argument);
  }
}

}  // namespace
}  // namespace velmora::server

// The written form of the JSON files and the form of JSON answers.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json_form/json_form.hpp"

namespace velmora::json_form {
namespace {

TEST(json_form, writes_one_line_with_spaces_after_separators) {
  json value = json::object();
  // The keys are deliberately out of alphabetical order: "root_paths" must come out before
  // "empty", so the expected text also pins that members keep their insertion order.
  value["root_paths"] = json::array({"C:/books", "/home/u"});
  value["theme_mode"] = 2;
  value["empty"] = json::object();
  value["none"] = json::array();
  value["flags"] = json::array({true, false, nullptr});
  EXPECT_EQ(to_written_form(value),
            "{\"root_paths\": [\"C:/books\", \"/home/u\"], \"theme_mode\": 2, \"empty\": {}, "
            "\"none\": [], \"flags\": [true, false, null]}");
}

TEST(json_form, writes_strings_in_ascii_with_lower_case_escapes) {
  struct test_case {
    const char* name;
    // A std::string and not a char pointer, because the NUL case holds a zero byte; that case
    // passes its length of 3 so that the text does not end after "a".
    std::string input;
    std::string expected;
  };
  // Code points above U+FFFF need two escapes. For the emoji U+1F600, 0x1F600 - 0x10000 = 0xF600;
  // its upper ten bits, 0x3D, give d83d and its lower ten, 0x200, give de00.
  const std::vector<test_case> cases = {
      {"plain", "abc", "\"abc\""},
      {"Hebrew", "שלום", "\"\\u05e9\\u05dc\\u05d5\\u05dd\""},
      {"emoji as a surrogate pair", "\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\"\\udbff\\udfff\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"other controls", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {"NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"slash stays", "C:/x", "\"C:/x\""},
      {"no-break space", "\u00A0", "\"\\u00a0\""},
      {"invalid UTF-8",
       "a\xFF"
       "b",
       "\"a\\ufffdb\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_written_form(json(c.input)), c.expected);
    std::string appended;
    append_json_string(appended, c.input);
    EXPECT_EQ(appended, c.expected);
  }
}

TEST(json_form, writes_numbers_in_their_shortest_form) {
  struct test_case {
    json value;
    std::string expected;
  };
  // A double keeps a mark of its type, so 2.0 is "2.0" while the integer 0 is "0". Exponents start
  // at 1e16 upwards and below 0.0001. The last value is 2^53 + 1, which no double holds, so it
  // would come out changed if integers passed through double.
  const std::vector<test_case> cases = {
      {0.1, "0.1"},
      {2.0, "2.0"},
      {-0.0, "-0.0"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1.5e300, "1.5e+300"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.7e-308, "1.7e-308"},
      {56179.236492, "56179.236492"},
      {1700000000.123456, "1700000000.123456"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {0, "0"},
      {-7, "-7"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {9007199254740993LL, "9007199254740993"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(to_written_form(c.value), c.expected);
    EXPECT_EQ(json::parse(to_written_form(c.value)), c.value) << "reads back as the same value";
  }
}

}  // namespace
}  // namespace velmora::json_form

// UTF-8 decoding and encoding.

#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::text {
namespace {

// The table runs through is_valid_utf8 and SCOPED_TRACE names the row, so one failing row does not
// hide the others.
TEST(text, decodes_utf8_strictly) {
  struct test_case {
    const char* name;
    std::string input;
    bool valid;
  };
  // C0 AF would spell the slash U+002F in two bytes where one is enough, ED A0 80 would give
  // U+D800, and F4 90 80 80 would give U+110000, one past the last code point.
  const std::vector<test_case> cases = {
      {"ASCII", "abc", true},
      {"Hebrew", "שלום", true},
      {"emoji", "\xF0\x9F\x98\x80", true},
      {"lone continuation byte", "\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut short", "\xD7", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.input), c.valid);
  }
}

TEST(utf8, reads_one_sequence_at_a_position) {
  struct test_case {
    const char* name;
    std::string input;
    std::size_t pos;
    char32_t code_point;  // when valid
    std::size_t length;   // 0: not a valid sequence
  };
  // pos counts bytes. U+05D0 is D7 90, so position 1 of that letter alone falls on the
  // continuation byte 90 and the length is 0.
  const std::vector<test_case> cases = {
      {"ASCII", "ab", 1, U'b', 1},
      {"Hebrew letter after ASCII", "a\u05D0", 1, U'\u05D0', 2},
      {"three bytes", "\u20AC", 0, U'\u20AC', 3},
      {"four bytes", "\xF0\x9F\x98\x80", 0, U'\U0001F600', 4},
      {"inside a sequence", "\u05D0", 1, 0, 0},
      {"cut short by the end", "a\xD7", 1, 0, 0},
      {"overlong", "\xE0\x80\xAF", 0, 0, 0},
      {"surrogate", "\xED\xA0\x80", 0, 0, 0},
      {"continuation missing", "\xD7x", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const utf8_sequence read = decode_utf8_at(c.input, c.pos);
    EXPECT_EQ(read.length, c.length);
    // A length of 0 leaves no code point to compare; the zeros in those rows only fill the field.
    if (c.length > 0) {
      EXPECT_EQ(read.code_point, c.code_point);
    }
  }
}

TEST(utf8, every_code_point_comes_back_from_its_encoding) {
  // ASSERT stops at the first bad code point instead of printing up to a million failures.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates have no UTF-8 form, so they cannot make the round trip.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string bytes = encode_utf8(std::u32string(1, c));
    const auto decoded = decode_utf8(bytes);
    ASSERT_TRUE(decoded.has_value()) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(*decoded, std::u32string(1, c)) << std::hex << static_cast<unsigned>(c);
  }
  // What cannot be encoded becomes U+FFFD; what cannot be decoded too, byte by byte.
  EXPECT_EQ(encode_utf8(std::u32string{0xD800, 0x110000}), "\uFFFD\uFFFD");
  EXPECT_EQ(decode_utf8_lenient("a\xC0\xAF"), (std::u32string{U'a', 0xFFFD, 0xFFFD}));
}

}  // namespace
}  // namespace velmora::text

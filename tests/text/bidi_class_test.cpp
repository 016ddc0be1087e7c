// The bidirectional classes of the generated table, and the character properties built on them.

#include "text/bidi_class.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/character_properties.hpp"
#include "text/utf8.hpp"

namespace velmora::text {
namespace {

TEST(bidi_class, the_table_has_unicode_15s_classes) {
  // Pins the data version that the rows below assume. A table generated from other data may class
  // a code point differently, above all one listed here as unassigned, so a change of version
  // means going through the rows again.
  EXPECT_EQ(bidi_class_unicode_version, "15.0.0");
  using enum bidi_class;
  struct test_case {
    char32_t c;
    bidi_class expected;
    // Shown by SCOPED_TRACE, since a failed comparison of classes alone would not tell which
    // character was looked up.
    const char* what;
  };
  // The characters of the pages' scripts, and one of each kind that a hand-kept table of the
  // scripts' ranges had wrong (in brackets, what it said).
  const std::vector<test_case> cases = {
      {U'A', L, "Latin letter"},
      {U'\u05D0', R, "Hebrew letter"},
      {U'\u05B8', NSM, "Hebrew point"},
      {U'\u05BE', R, "maqaf"},
      {U'\u0627', AL, "Arabic letter"},
      {U'\u0660', AN, "Arabic-Indic digit"},
      {U'\u06F1', EN, "extended Arabic-Indic digit"},
      {U'7', EN, "digit"},
      {U'\u00A0', CS, "no-break space"},
      {U'\u2212', ES, "minus sign"},
      {U'\u20AA', ET, "new sheqel sign"},
      {U'\u200F', R, "right-to-left mark"},
      {U'\u200E', L, "left-to-right mark"},
      {U'\u202B', BN, "right-to-left embedding, read as a boundary neutral"},
      {U'\u2067', BN, "right-to-left isolate, read as a boundary neutral"},
      {U'\u0890', AN, "Arabic pound mark above [AL]"},
      {U'\u093C', NSM, "Devanagari nukta [L]"},
      {U'\u0E3F', ET, "Thai baht sign [L]"},
      {U'\u1680', WS, "Ogham space mark [L]"},
      {U'\u180E', BN, "Mongolian vowel separator [L]"},
      {U'\u1FBD', ON, "Greek koronis [L]"},
      {U'\uA673', ON, "Slavonic asterisk [NSM]"},
      {U'\u1ACF', L, "unassigned, in Combining Diacritical Marks Extended [NSM]"},
      {U'\u2E5E', L, "unassigned, in Supplemental Punctuation [ON]"},
      {U'\uFFF0', BN, "unassigned, in Specials [L]"},
      {U'\U0001091F', ON, "Phoenician word separator [R]"},
      {U'\U00010A01', NSM, "Kharoshthi vowel sign [R]"},
      {U'\U00010D28', AL, "unassigned, in Hanifi Rohingya [L]"},
      {U'\U00010EFD', NSM, "Arabic small low word sakta [R]"},
      {U'\U0001D715', ON, "mathematical italic partial differential [L]"},
      {U'\U0001EF00', R, "unassigned, between the Arabic blocks [AL]"},
      {U'\U0001F100', EN, "digit zero full stop [L]"},
      {U'\U0001F600', ON, "grinning face [L]"},
      {U'\U0001FBF0', EN, "segmented digit zero [L]"},
      {U'\U000E0080', BN, "unassigned, default ignorable [L]"},
      {U'\U0010FFFF', BN, "noncharacter [L]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bidi_class_of(c.c), c.expected);
  }
}

// Holds first_right_to_left in place from both sides: the loop fails if the constant lies too
// high, the last line if it lies too low. Code that takes everything below it as not right-to-left
// depends on this.
TEST(bidi_class, no_right_to_left_letter_lies_below_the_first_one) {
  for (char32_t c = 0; c < first_right_to_left; ++c) {
    // ASSERT ends the test at the first character that fails, printed in hexadecimal, instead of
    // reporting a whole range one by one.
    ASSERT_FALSE(is_strong_rtl(bidi_class_of(c))) << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_TRUE(is_rtl(first_right_to_left));
}

// Goes through the whole code space, since a test that skips byte sequences is likeliest to go
// wrong at the edges of the ranges it picks, which a few samples would miss.
TEST(character_properties, the_utf8_test_for_right_to_left_text_sees_every_such_letter) {
  // holds_rtl decodes only the sequences that can be right-to-left: it must agree with the
  // characters one by one, and find one among others.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no valid UTF-8 form, so there is nothing to compare
    // for them.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string alone = encode_utf8(std::u32string(1, c));
    // With a single character in the string both answers must be equal: true for the letter
    // U+05D0, false for the point U+05B8.
    ASSERT_EQ(holds_rtl(alone), is_rtl(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Broken input must not end the scan. FF never occurs in UTF-8 and D7 lacks its second byte
  // here, yet the letter U+05E9, after a valid three-byte euro sign, still has to be found.
  EXPECT_TRUE(holds_rtl(std::string_view("\xFF\xD7 abc \xE2\x82\xAC \u05E9")));
  EXPECT_FALSE(holds_rtl(std::string_view("\xD7")));  // cut short
}

// In these rows no character is both a mark and a separator, and letters and digits are neither,
// so they stay part of a word.
TEST(character_properties, marks_and_word_separators) {
  struct test_case {
    char32_t c;
    bool mark;
    bool separator;
    const char* what;
  };
  const std::vector<test_case> cases = {
      {U'\u05D0', false, false, "Hebrew letter"},
      {U'\u05B8', true, false, "qamats"},
      {U'\u05BC', true, false, "dagesh"},
      {U'\u0591', true, false, "cantillation mark"},
      {U'\u064E', true, false, "fatha"},
      {U'\u0301', true, false, "combining acute accent"},
      {U'\u05BE', false, true, "maqaf"},
      {U'\u05C3', false, true, "sof pasuq"},
      {U'\u05F3', false, true, "geresh"},
      {U'\u05F4', false, true, "gershayim"},
      {U'\u060C', false, true, "Arabic comma"},
      {U'\u061F', false, true, "Arabic question mark"},
      {U'\u0660', false, false, "Arabic-Indic digit"},
      {U'5', false, false, "digit"},
      {U'a', false, false, "Latin letter"},
      {U' ', false, true, "space"},
      {U'\u00A0', false, true, "no-break space"},
      {U'-', false, true, "hyphen-minus"},
      {U'"', false, true, "quotation mark"},
      {U'\u20AA', false, true, "new sheqel sign"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_nonspacing_mark(c.c), c.mark);
    EXPECT_EQ(is_word_separator(c.c), c.separator);
    // A mark does not count as right-to-left even when it belongs on a Hebrew or Arabic letter, as
    // U+05B8 does. The flag comes from the row, so this check does not lean on is_nonspacing_mark.
    EXPECT_FALSE(is_rtl(c.c) && c.mark);
  }
}

}  // namespace
}  // namespace velmora::text

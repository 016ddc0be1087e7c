// Letter case folded, and the letters the phrase search compares.

#include "text/case_folding.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "text/bidi_class.hpp"
#include "text/character_properties.hpp"

namespace velmora::text {
namespace {

// Runs each character through both foldings. Each gives one character for one, so the sharp s,
// whose full folding is two letters, stays as it is, and its capital U+1E9E becomes U+00DF.
TEST(case_folding, folds_the_cased_letters_pages_mostly_hold) {
  // `folded` is fold_case's answer; `compared` what the phrase search compares: accents on Basic
  // Latin letters left out, other accents and marks kept.
  struct test_case {
    char32_t c;
    char32_t folded;
    // Where this is left_out_of_words, the search drops the character from the word instead of
    // replacing it.
    char32_t compared;
    const char* what;
  };
  const std::vector<test_case> cases = {
      {U'A', U'a', U'a', "Latin capital"},
      {U'z', U'z', U'z', "Latin small"},
      {U'\u00C4', U'\u00E4', U'a', "A with diaeresis"},
      {U'\u00D7', U'\u00D7', U'\u00D7', "multiplication sign, amid the capitals"},
      {U'\u00DF', U'\u00DF', U'\u00DF', "sharp s"},
      {U'\u0141', U'\u0142', U'\u0142', "L with stroke (odd capitals)"},
      {U'\u0100', U'\u0101', U'a', "A with macron (even capitals)"},
      {U'\u0178', U'\u00FF', U'y', "Y with diaeresis"},
      {U'\u0130', U'i', U'i', "I with dot above"},
      {U'\u0131', U'\u0131', U'\u0131', "dotless i"},
      {U'\u017F', U's', U's', "long s"},
      {U'\u03A9', U'\u03C9', U'\u03C9', "Greek omega"},
      {U'\u03C2', U'\u03C3', U'\u03C3', "final sigma"},
      {U'\u0416', U'\u0436', U'\u0436', "Cyrillic zhe"},
      {U'\u0401', U'\u0451', U'\u0451', "Cyrillic io"},
      {U'\u0462', U'\u0463', U'\u0463', "Cyrillic yat"},
      {U'\u0531', U'\u0561', U'\u0561', "Armenian ayb"},
      {U'\uFF21', U'\uFF41', U'\uFF41', "full-width A"},
      {U'\u05D0', U'\u05D0', U'\u05D0', "Hebrew letter"},
      {U'\u0386', U'\u03AC', U'\u03AC', "Greek alpha with tonos"},
      {U'\u1E9E', U'\u00DF', U'\u00DF', "capital sharp s"},
      {U'\u00B5', U'\u03BC', U'\u03BC', "micro sign"},
      {U'\u0149', U'\u0149', U'\u0149', "n preceded by apostrophe: a full folding only"},
      {U'\u01C4', U'\u01C6', U'\u01C6', "DZ with caron (Latin Extended-B)"},
      {U'\u01C5', U'\u01C6', U'\u01C6', "Dz with caron, title case"},
      {U'\u0218', U'\u0219', U's', "S with comma below"},
      {U'\u0345', U'\u03B9', U'\u03B9', "combining ypogegrammeni"},
      {U'\u03F4', U'\u03B8', U'\u03B8', "capital theta symbol"},
      {U'\u04C1', U'\u04C2', U'\u04C2', "Cyrillic zhe with breve"},
      {U'\u04C0', U'\u04CF', U'\u04CF', "Cyrillic palochka"},
      {U'\u0500', U'\u0501', U'\u0501', "Cyrillic Supplement"},
      {U'\u10A0', U'\u2D00', U'\u2D00', "Georgian Asomtavruli"},
      {U'\u1C90', U'\u10D0', U'\u10D0', "Georgian Mtavruli"},
      {U'\u13F8', U'\u13F0', U'\u13F0', "Cherokee small ye"},
      {U'\uAB70', U'\u13A0', U'\u13A0', "Cherokee small a, to the capital"},
      {U'\u1E00', U'\u1E01', U'a', "A with ring below (Latin Extended Additional)"},
      {U'\u1F08', U'\u1F00', U'\u1F00', "Greek alpha with psili (Greek Extended)"},
      {U'\u212A', U'k', U'k', "Kelvin sign"},
      {U'\u212B', U'\u00E5', U'a', "Angstrom sign"},
      {U'\U00010400', U'\U00010428', U'\U00010428', "Deseret long i"},
      {U'\u05B8', U'\u05B8', U'\u05B8', "Hebrew point"},
      {U'\u00E9', U'\u00E9', U'e', "e with acute"},
      {U'\u00C9', U'\u00E9', U'e', "capital E with acute"},
      {U'\u00F1', U'\u00F1', U'n', "n with tilde"},
      {U'\u00F8', U'\u00F8', U'\u00F8', "o with stroke: no decomposition"},
      {U'\u01F8', U'\u01F9', U'n', "capital N with grave (Latin Extended-B)"},
      {U'\u1E43', U'\u1E43', U'm', "m with dot below (Latin Extended Additional)"},
      {U'\u1E9B', U'\u1E61', U's', "long s with dot above, folded first"},
      {U'\u01D5', U'\u01D6', U'\u01D6', "U with diaeresis and macron: two accents stay"},
      {U'\u1EC6', U'\u1EC7', U'\u1EC7', "E with circumflex and dot below: two accents stay"},
      {U'\u0301', U'\u0301', left_out_of_words, "combining acute accent"},
      {U'\u0327', U'\u0327', left_out_of_words, "combining cedilla"},
      {U'\u0331', U'\u0331', left_out_of_words, "combining macron below"},
      {U'\u0305', U'\u0305', U'\u0305', "combining overline: no letter has it"},
      {U'\u064E', U'\u064E', U'\u064E', "Arabic fatha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fold_case(c.c), c.folded);
    // U+00C9 shows the difference between the two: fold_case stops at U+00E9, the search goes on
    // to e. For U+1E9B the case goes first, giving U+1E61, and then the dot, which leaves s.
    EXPECT_EQ(fold_for_search(c.c), c.compared);
  }
}

TEST(case_folding, a_folded_character_stays_folded_and_keeps_its_kind) {
  // The phrase search folds the needle and the text alike and then tells words by their
  // separators: folding twice must change nothing, and never turn a letter into a separator.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates need no skipping here, because the characters are passed as numbers and not
    // encoded.
    const char32_t folded = fold_case(c);
    // Fails for a mapping that ends on another cased character: U+01C4 has to go straight to
    // U+01C6, not to the title case U+01C5.
    ASSERT_EQ(fold_case(folded), folded) << std::hex << static_cast<unsigned>(c);
    // Only the separator property is compared, not the mark property, because folding may turn a
    // mark into a letter: U+0345 gives the Greek iota U+03B9.
    ASSERT_EQ(is_word_separator(folded), is_word_separator(c))
        << std::hex << static_cast<unsigned>(c);
    // The search's letters likewise, and beyond the case folding only Basic Latin letters and
    // the accents left out.
    const char32_t compared = fold_for_search(c);
    // Folding the case beforehand must not alter the search's answer: U+00C9 and its small form
    // U+00E9 both have to give e.
    ASSERT_EQ(fold_for_search(folded), compared) << std::hex << static_cast<unsigned>(c);
    // The value is a marker, not a letter to fold or classify, so the checks further down do not
    // apply to it. Only a non-spacing mark may give it: a letter that did would vanish from words,
    // and different words could then match.
    if (compared == left_out_of_words) {
      ASSERT_TRUE(is_nonspacing_mark(c)) << std::hex << static_cast<unsigned>(c);
      continue;
    }
    // Folding a compared letter again changes nothing, so the s that comes from U+0218 stays s.
    ASSERT_EQ(fold_for_search(compared), compared) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(is_word_separator(compared), is_word_separator(c))
        << std::hex << static_cast<unsigned>(c);
    // Whatever the search changes beyond case must end on a plain small letter. U+00C4 folds to
    // U+00E4 and compares as a, which passes; U+0386 gives U+03AC for both and skips this check.
    if (compared != folded) {
      ASSERT_TRUE(compared >= U'a' && compared <= U'z') << std::hex << static_cast<unsigned>(c);
    }
  }
}

// The loop above uses both sets of data at once, folding with one and asking for marks and
// separators from the other. Only their agreement is checked here; the version itself is pinned in
// the class table's own test, so the two have to be regenerated together.
TEST(case_folding, the_tables_come_from_the_unicode_version_of_the_class_table) {
  EXPECT_EQ(case_folding_unicode_version, bidi_class_unicode_version);
}

}  // namespace
}  // namespace velmora::text

// Letter case folded for the phrase search.

#include "text/case_folding.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "text/character_properties.hpp"

namespace velmora::text {
namespace {

TEST(case_folding, folds_the_cased_letters_pages_mostly_hold) {
  struct test_case {
    char32_t c;
    char32_t folded;
    const char* what;
  };
  const std::vector<test_case> cases = {
      {U'A', U'a', "Latin capital"},
      {U'z', U'z', "Latin small"},
      {U'\u00C4', U'\u00E4', "A with diaeresis"},
      {U'\u00D7', U'\u00D7', "multiplication sign, amid the capitals"},
      {U'\u00DF', U'\u00DF', "sharp s"},
      {U'\u0141', U'\u0142', "L with stroke (odd capitals)"},
      {U'\u0100', U'\u0101', "A with macron (even capitals)"},
      {U'\u0178', U'\u00FF', "Y with diaeresis"},
      {U'\u0130', U'i', "I with dot above"},
      {U'\u0131', U'\u0131', "dotless i"},
      {U'\u017F', U's', "long s"},
      {U'\u03A9', U'\u03C9', "Greek omega"},
      {U'\u03C2', U'\u03C3', "final sigma"},
      {U'\u0416', U'\u0436', "Cyrillic zhe"},
      {U'\u0401', U'\u0451', "Cyrillic io"},
      {U'\u0462', U'\u0463', "Cyrillic yat"},
      {U'\u0531', U'\u0561', "Armenian ayb"},
      {U'\uFF21', U'\uFF41', "full-width A"},
      {U'\u05D0', U'\u05D0', "Hebrew letter"},
      {U'\u0386', U'\u0386', "Greek alpha with tonos, not folded"},
      {U'\u1E9E', U'\u1E9E', "capital sharp s, not folded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fold_case(c.c), c.folded);
  }
}

TEST(case_folding, a_folded_character_stays_folded_and_keeps_its_kind) {
  // The phrase search folds the needle and the text alike and then tells words by their
  // separators: folding twice must change nothing, and never turn a letter into a separator.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const char32_t folded = fold_case(c);
    ASSERT_EQ(fold_case(folded), folded) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(is_word_separator(folded), is_word_separator(c))
        << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace velmora::text

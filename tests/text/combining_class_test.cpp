// The canonical combining classes of the generated table.

#include "text/combining_class.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "text/bidi_class.hpp"

namespace velmora::text {
namespace {

TEST(combining_class, the_table_has_unicode_15s_classes) {
  EXPECT_EQ(combining_class_unicode_version, "15.0.0");
  // Both generated tables must come from the same Unicode version, so regenerating one alone fails
  // here.
  EXPECT_EQ(combining_class_unicode_version, bidi_class_unicode_version) << "made together";
  struct test_case {
    char32_t c;
    int expected;
    const char* what;
  };
  // Canonical order sorts the marks after a letter by rising class, so qamats (18) goes before
  // dagesh (21), and dagesh before shin dot (24). Class 0 means a character is not reordered and
  // marks do not move across it. The cases also reach beyond 16 bits and up to the last code
  // point.
  const std::vector<test_case> cases = {
      {U'A', 0, "Latin letter"},
      {U'\u05D0', 0, "Hebrew letter"},
      {U'\u0300', 230, "grave accent, the table's first"},
      {U'\u0327', 202, "cedilla"},
      {U'\u05B0', 10, "sheva"},
      {U'\u05B7', 17, "patah"},
      {U'\u05B8', 18, "qamats"},
      {U'\u05BC', 21, "dagesh"},
      {U'\u05C1', 24, "shin dot"},
      {U'\u05C2', 25, "sin dot"},
      {U'\u0591', 220, "etnahta"},
      {U'\u05BE', 0, "maqaf, no mark"},
      {U'\u064E', 30, "fatha"},
      {U'\u0651', 33, "shadda"},
      {U'\u0670', 35, "superscript alef"},
      {U'\uFB1E', 26, "varika"},
      {U'\U0001D167', 1, "musical tremolo, beyond the first plane"},
      {U'\U0010FFFF', 0, "the last code point"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(combining_class_of(c.c), c.expected);
  }
}

}  // namespace
}  // namespace velmora::text

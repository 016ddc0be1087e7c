// The text rules every part shares: the whitespace set, trimming and collapsing, and the names
// derived from library paths.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/text_rules.hpp"

namespace velmora::text {
namespace {

TEST(text, the_whitespace_set_has_exactly_its_29_code_points) {
  const std::vector<char32_t> expected = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,
      0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
      0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  std::vector<char32_t> found;
  // Walks the whole code space, surrogates included, so an extra member anywhere shows up. Matches
  // are gathered in rising order, which is why `expected` must be sorted.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (is_whitespace(cp)) found.push_back(cp);
  }
  EXPECT_EQ(found, expected);
  // The comparison above covers these already; testing them by name shows which one slipped in.
  // They are invisible format characters and the controls just outside the ranges 0x09 to 0x0D and
  // 0x1C to 0x1F.
  for (char32_t near_miss : {0x180Eu, 0x200Bu, 0x2060u, 0xFEFFu, 0x08u, 0x0Eu, 0x1Bu}) {
    SCOPED_TRACE(static_cast<unsigned>(near_miss));
    EXPECT_FALSE(is_whitespace(near_miss));
  }
}

TEST(text, trims_and_collapses_with_the_whitespace_set) {
  struct test_case {
    const char* name;
    std::string input;
    std::string trimmed;
    std::string collapsed;
  };
  // Trimming leaves inner runs as they are, while collapsing also turns each inner run into one
  // ASCII space. Bytes that are not valid UTF-8 must pass through both unchanged.
  const std::vector<test_case> cases = {
      {"empty", "", "", ""},
      {"only whitespace", " \t\n\u3000\u00A0", "", ""},
      {"ASCII runs", "  a  b\t\tc  ", "a  b\t\tc", "a b c"},
      {"wide spaces", "\u2003שלום\u00A0\u202Fעולם\u3000", "שלום\u00A0\u202Fעולם", "שלום עולם"},
      {"line and paragraph separators", "\u2028x\u2029y\u0085", "x\u2029y", "x y"},
      {"form feed inside page text", "page\fone", "page\fone", "page one"},
      {"zero-width space is not whitespace", "\u200Ba\u200B", "\u200Ba\u200B", "\u200Ba\u200B"},
      {"invalid bytes kept", " \xFF a\xC3 ", "\xFF a\xC3", "\xFF a\xC3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_whitespace(c.input), c.trimmed);
    EXPECT_EQ(collapse_whitespace(c.input), c.collapsed);
    // No case is 99 code points long, so a call that leaves the value unset fails, even for empty
    // input. The length reported is that of the trimmed text, not the collapsed one: "  a  b\t\tc
    // " gives 7, though "a b c" has 5.
    std::size_t trimmed_length = 99;
    EXPECT_EQ(collapse_whitespace(c.input, trimmed_length), c.collapsed);
    EXPECT_EQ(trimmed_length, code_point_count(c.trimmed));
  }
}

TEST(text, display_name_is_the_last_component) {
  struct test_case {
    std::string path;
    std::string expected;
  };
  // The name begins after the last slash, backslash or drive colon, whichever comes latest, on
  // every platform. A path that ends in one of them has an empty name.
  const std::vector<test_case> cases = {
      {"C:/books/a.pdf", "a.pdf"},
      {"C:\\books\\a.pdf", "a.pdf"},
      {"/home/u/ספרים/שלום.pdf", "שלום.pdf"},
      {"C:/books/mixed\\b.pdf", "b.pdf"},
      {"C:x.pdf", "x.pdf"},
      {"C:", ""},
      {"a/b/", ""},
      {"/", ""},
      {"plain.pdf", "plain.pdf"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(display_name(c.path), c.expected);
  }
}

TEST(text, folder_label_is_the_parent_folders_name_or_the_root) {
  struct test_case {
    std::string path;
    std::string expected;
  };
  // A file directly under a root is labelled with the root, its separator kept as written:
  // "C:\\x.pdf" gives "C:\\". A bare file name has no folder and gives an empty label.
  const std::vector<test_case> cases = {
      {"C:/books/a.pdf", "books"},
      {"C:\\books\\deep\\a.pdf", "deep"},
      {"/home/u/ספרים/שלום.pdf", "ספרים"},
      {"C:/x.pdf", "C:/"},
      {"C:\\x.pdf", "C:\\"},
      {"/x.pdf", "/"},
      {"//server/share/x.pdf", "share"},
      {"x.pdf", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(folder_label(c.path), c.expected);
  }
}

TEST(text, splits_leaving_out_empty_pieces) {
  struct test_case {
    std::string_view text;
    std::vector<std::string_view> pieces;
  };
  // Leading, trailing and doubled separators add no pieces, so ";;a;;b;" gives the same two as
  // "a;b", and ";" alone gives none.
  const std::vector<test_case> cases = {
      {"", {}}, {";", {}}, {"a", {"a"}}, {"a;b", {"a", "b"}}, {";;a;;b;", {"a", "b"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_skipping_empty(c.text, ';'), c.pieces);
  }
}

}  // namespace
}  // namespace velmora::text

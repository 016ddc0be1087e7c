/*
 * Checks how a word is reduced to simpler forms and how a search uses such forms. The first test
 * fixes the exact list and order that `base_forms` returns for Hebrew prefixes and English stems.
 * The second passes a searched word through `search_key` and asks `finds` whether a word on the
 * page matches it. Together they show that Hebrew prefixes may be extra on the page but not in the
 * search.
 */
#include "text/base_forms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::text {
namespace {

TEST(word_forms, a_hebrew_word_stands_for_itself_without_its_prefix_letters) {
  struct case_t {
    const char* name;
    std::string word;
    std::vector<std::string> forms;
  };
  const std::string bayit = "\u05d1\u05d9\u05ea";  // בית
  // Forms are listed from the longest to the shortest, one more letter cut each time, without the
  // word itself. Cutting ends after three letters, after the article, or when two letters remain:
  // והמים gives המים and מים, but not ים. The vectors compare in order, so a change of order fails
  // too.
  const case_t cases[] = {
      {"the article", "\u05d4" + bayit, {bayit}},
      {"to: a false form too, as the letters alone tell",
       "\u05dc" + bayit,
       {bayit, "\u05d9\u05ea"}},
      {"and in", "\u05d5\u05d1" + bayit, {"\u05d1" + bayit, bayit, "\u05d9\u05ea"}},
      {"and the: nothing after the article",
       "\u05d5\u05d4\u05de\u05d9\u05dd",
       {"\u05d4\u05de\u05d9\u05dd", "\u05de\u05d9\u05dd"}},
      {"that when the: three letters at most",
       "\u05d5\u05db\u05e9\u05d4" + bayit,
       {"\u05db\u05e9\u05d4" + bayit, "\u05e9\u05d4" + bayit, "\u05d4" + bayit}},
      {"two letters stay", "\u05de\u05d9\u05dd", {"\u05d9\u05dd"}},
      {"a word of two letters keeps them", "\u05d1\u05d9", {}},
      {"and comes only first", "\u05d1\u05d5\u05e7\u05e8", {"\u05d5\u05e7\u05e8"}},
      {"no prefix letter", "\u05e1\u05e4\u05e8", {}},
      {"English stems", "indexing", {"index"}},
      {"an English stem that is the word", "index", {}},
      {"other scripts", "\u043f\u0440\u0438\u0432\u0435\u0442", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base_forms(c.word), c.forms);
  }
}

TEST(word_forms, a_searched_word_finds_its_forms_only) {
  struct case_t {
    const char* name;
    std::string searched;
    std::string page_word;
    bool found;
  };
  const std::string bayit = "\u05d1\u05d9\u05ea";
  // Hebrew matching goes one way: בבית finds ובבית, whose forms include it, but הבית does not find
  // the bare בית. English stems match both ways. שביתה holds the letters of בית in its middle,
  // which is not enough for a hit.
  const case_t cases[] = {
      {"itself", bayit, bayit, true},
      {"with the article", bayit, "\u05d4" + bayit, true},
      {"and in the house", bayit, "\u05d5\u05d1" + bayit, true},
      {"a prefixed search finds more prefixes", "\u05d1" + bayit, "\u05d5\u05d1" + bayit, true},
      {"a prefixed search does not find the bare word", "\u05d4" + bayit, bayit, false},
      {"a word starting with a prefix letter finds itself", "\u05de\u05d9\u05dd",
       "\u05de\u05d9\u05dd", true},
      {"and with the article", "\u05de\u05d9\u05dd", "\u05d4\u05de\u05d9\u05dd", true},
      {"no letters inside a word", bayit, "\u05e9\u05d1\u05d9\u05ea\u05d4", false},
      {"English stem", "index", "indexing", true},
      {"English stem both ways", "indexing", "index", true},
      {"English other word", "index", "indicate", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(finds(search_key(c.searched), c.page_word), c.found);
  }
}

}  // namespace
}  // namespace velmora::text

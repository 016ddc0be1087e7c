#include "words/term_finder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "text/base_forms.hpp"

namespace velmora::words {
namespace {

TEST(find_terms, gives_the_places_of_the_words_that_stand_together_as_one) {
  const auto word_term = [](std::string_view w) {
    return search_term{{text::search_key(w)}, false};
  };
  struct case_t {
    const char* name;
    std::string text;
    std::vector<search_term> terms;
    std::vector<std::string> places;
  };
  const case_t cases[] = {
      {"words side by side are one place",
       "the rare, marker phrase and rare",
       {word_term("rare"), word_term("marker"), word_term("phrase")},
       {"rare, marker phrase", "rare"}},
      {"a word inside a longer one is no place", "scare care", {word_term("care")}, {"care"}},
      {"forms count", "indexing the index", {word_term("index")}, {"indexing", "index"}},
      {"a phrase as written",
       "the index indexing",
       {{{"index", "indexing"}, true}},
       {"index indexing"}},
      {"a phrase not as written", "the indexes indexing", {{{"index", "indexing"}, true}}, {}},
      {"a prefixed Hebrew word",
       "\u05d1\u05d9\u05ea \u05d5\u05d4\u05d1\u05d9\u05ea",
       {word_term("\u05d1\u05d9\u05ea")},
       {"\u05d1\u05d9\u05ea \u05d5\u05d4\u05d1\u05d9\u05ea"}},
      {"a word broken at a line's end, whole",
       "the em- ployer said",
       {word_term("employers")},
       {"em- ployer"}},
      {"its first part still alone", "the em- ployer", {word_term("em")}, {"em"}},
      {"a phrase across the break",
       "the em-\nployer said",
       {{{"the", "employer", "said"}, true}},
       {"the em-\nployer said"}},
      {"a phrase of the parts", "the em- ployer", {{{"em", "ployer"}, true}}, {"em- ployer"}},
      {"no join before a conjunction", "pre- and post-war", {word_term("preand")}, {}},
      {"no terms", "anything", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> found;
    for (const auto& [begin, end] : find_terms(c.text, c.terms))
      found.push_back(c.text.substr(begin, end - begin));
    EXPECT_EQ(found, c.places);
  }
}

}  // namespace
}  // namespace velmora::words

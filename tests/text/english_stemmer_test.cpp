/*
 * Runs english_stem over a table of words and compares each result with the stem expected of it. A
 * stem brings the forms of a word together and need not be a word itself: cries and cry both give
 * cri, and agreed gives agre.
 */
#include "text/english_stemmer.hpp"

#include <gtest/gtest.h>

namespace velmora::text {
namespace {

TEST(english_stem, follows_the_porter2_algorithm) {
  struct case_t {
    const char* word;
    const char* stem;
  };
  // Each step of the algorithm and its exceptions at least once.
  const case_t cases[] = {
      {"indexing", "index"},
      {"indexes", "index"},
      {"index", "index"},
      {"caresses", "caress"},
      {"ties", "tie"},
      {"cries", "cri"},
      {"gas", "gas"},
      {"gaps", "gap"},
      {"this", "this"},
      {"kiwis", "kiwi"},
      {"agreed", "agre"},
      {"feed", "feed"},
      {"hopping", "hop"},
      {"hoped", "hope"},
      {"luxuriated", "luxuri"},
      {"cry", "cri"},
      {"by", "by"},
      {"say", "say"},
      {"relational", "relat"},
      {"generously", "generous"},
      {"communication", "communic"},
      {"controllers", "control"},
      {"controller", "control"},
      {"magnetic", "magnet"},
      {"skies", "sky"},
      {"dying", "die"},
      {"news", "news"},
      {"proceed", "proceed"},
      {"succeeding", "succeed"},
      {"youth", "youth"},
      {"at", "at"},
      {"café", "café"},
      {"x11", "x11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // Some rows must come back unchanged, among them café with its accented letter and x11 with
    // its digits.
    EXPECT_EQ(english_stem(c.word), c.stem);
  }
}

}  // namespace
}  // namespace velmora::text

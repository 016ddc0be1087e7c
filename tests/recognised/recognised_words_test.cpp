// The words of a scanned page: their stored form, their page text, and finding a phrase among
// them to highlight.

#include "recognised/recognised_words.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::recognised {
namespace {

// Words of a line laid out left to right from `x`, 10 units per character plus a gap of 5.
std::vector<word> line_of(const std::vector<std::string>& texts, std::int32_t line, float y,
                          bool right_to_left = false) {
  std::vector<word> words;
  float x = right_to_left ? 500 : 50;
  for (const auto& t : texts) {
    const float width = 10.0f * static_cast<float>(t.size());
    const float left = right_to_left ? x - width : x;
    words.push_back({t, {left, y, left + width, y + 12}, line});
    x = right_to_left ? left - 5 : left + width + 5;
  }
  return words;
}

std::vector<word> page_of(std::vector<std::vector<word>> lines) {
  std::vector<word> all;
  for (auto& l : lines) all.insert(all.end(), l.begin(), l.end());
  return all;
}

TEST(recognised_words, stored_form_reads_back_and_refuses_damage) {
  const std::vector<word> words =
      page_of({line_of({"Hello", "world"}, 0, 10), line_of({"שלום", "x"}, 1, 30, true)});
  const std::string stored = encode(words);
  EXPECT_EQ(decode(stored), words);
  EXPECT_EQ(decode(encode({})), std::vector<word>{});

  for (std::size_t cut : {std::size_t{0}, std::size_t{5}, stored.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_THROW(decode(stored.substr(0, cut)), std::runtime_error);
  }
  std::string foreign = stored;
  foreign[0] = 'x';
  EXPECT_THROW(decode(foreign), std::runtime_error);
}

TEST(recognised_words, page_text_joins_words_and_ends_lines) {
  EXPECT_EQ(page_text({}), "");
  EXPECT_EQ(page_text(page_of({line_of({"one", "two"}, 0, 10), line_of({"three"}, 1, 30)})),
            "one two\nthree\n");
}

TEST(recognised_words, a_phrase_is_found_over_the_words_it_covers) {
  // Line 0: "The quick brown fox" from x 50; line 1: "jumps over" below it.
  const std::vector<word> words = page_of(
      {line_of({"The", "quick", "brown", "fox"}, 0, 10), line_of({"jumps", "over"}, 1, 30)});
  struct {
    const char* needle;
    std::vector<std::vector<pdf::rect>> hits;
  } cases[] = {
      {"quick", {{{85, 10, 135, 22}}}},
      // Neighbours on a line make one rectangle, over the gap between them.
      {"QUICK brown", {{{85, 10, 190, 22}}}},
      // A part of a word highlights the whole word.
      {"rown fo", {{{140, 10, 225, 22}}}},
      // A phrase across a line end: one rectangle on each line.
      {"fox jumps", {{{195, 10, 225, 22}, {50, 30, 100, 42}}}},
      {"fox, jumps", {{{195, 10, 225, 22}, {50, 30, 100, 42}}}},
      {"the", {{{50, 10, 80, 22}}}},
      {"missing", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.needle);
    const auto found = find_phrase(words, c.needle);
    ASSERT_EQ(found.size(), c.hits.size());
    for (std::size_t h = 0; h < found.size(); ++h) {
      ASSERT_EQ(found[h].size(), c.hits[h].size());
      for (std::size_t r = 0; r < found[h].size(); ++r) {
        const text::quad& q = found[h][r];
        const pdf::rect& want = c.hits[h][r];
        EXPECT_FLOAT_EQ(q.ul.x, want.x0);
        EXPECT_FLOAT_EQ(q.ul.y, want.y0);
        EXPECT_FLOAT_EQ(q.lr.x, want.x1);
        EXPECT_FLOAT_EQ(q.lr.y, want.y1);
      }
    }
  }
}

TEST(recognised_words, a_hebrew_phrase_covers_its_words_from_the_right) {
  // Reading order from the right end: "שלום" at the right, then "עולם", then "גדול".
  const std::vector<word> words = line_of({"שלום", "עולם", "גדול"}, 0, 10, true);
  ASSERT_GT(words[0].box.x0, words[1].box.x1);
  const auto found = find_phrase(words, "שלום עולם");
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].size(), 1u);
  EXPECT_FLOAT_EQ(found[0][0].ul.x, words[1].box.x0);
  EXPECT_FLOAT_EQ(found[0][0].ur.x, words[0].box.x1);
  // The words in the wrong order are not the phrase.
  EXPECT_TRUE(find_phrase(words, "עולם שלום").empty());
}

}  // namespace
}  // namespace velmora::recognised

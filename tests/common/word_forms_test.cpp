/*
 * Checks how text is cut into folded words, how those words are indexed and searched through
 * SQLite's FTS5, and how search terms are located in a text. The first tests call the word cutter
 * directly and look at its folded forms and byte ranges. The tokenizer test then runs whole
 * queries against a real table, where a mark at the start of a phrase asks for words in their
 * other forms and its absence asks for them as written. The last test makes the same distinction
 * with a flag on each term and compares the stretches of text found.
 */
#include "common/word_forms.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/database.hpp"
#include "support/temp_dir.hpp"

namespace velmora::words {
namespace {

std::vector<std::string> folded_words(std::string_view text) {
  std::vector<std::string> folded;
  for (const word& w : words_of(text)) folded.push_back(w.folded);
  return folded;
}

// Folding lowers case and drops accents and Hebrew points, and a combining mark never splits the
// word it sits in. The maqaf does separate, although its code point lies among those of the
// points.
TEST(word_forms, cuts_and_folds_words_as_the_index_does) {
  struct case_t {
    const char* name;
    std::string text;
    std::vector<std::string> words;
  };
  const case_t cases[] = {
      {"case and punctuation", "Tape, CONTROLLER-unit!", {"tape", "controller", "unit"}},
      {"Latin diacritics folded", "Café naïve Ålborg", {"cafe", "naive", "alborg"}},
      {"a combining accent joins its letter", "cafe\u0301", {"cafe"}},
      {"niqqud and cantillation dropped",
       "\u05e9\u05c1\u05b8\u05dc\u05d5\u05b9\u05dd \u05d1\u05bc\u05b0\u05e8\u05b5\u05d0\u0591"
       "\u05e9\u05c1\u05b4\u05d9\u05ea",
       {"\u05e9\u05dc\u05d5\u05dd", "\u05d1\u05e8\u05d0\u05e9\u05d9\u05ea"}},
      {"presentation forms spelt out", "\ufb2a\ufb4b\ufb3e", {"\u05e9\u05d5\u05de"}},
      {"maqaf separates",
       "\u05d1\u05d9\u05ea\u05be\u05e1\u05e4\u05e8",
       {"\u05d1\u05d9\u05ea", "\u05e1\u05e4\u05e8"}},
      {"nothing but punctuation", "... --- !!!", {}},
      {"control characters separate",
       std::string("a\x01"
                   "b"),
       {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folded_words(c.text), c.words);
  }
}

TEST(word_forms, places_words_in_bytes_of_the_text) {
  const std::string text = "x \u05d4\u05b7\u05d1\u05bc\u05b7\u05d9\u05b4\u05ea y";
  const auto found = words_of(text);
  // Stops the test here on a wrong count, since the lines below index the second and third word.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(text.substr(found[1].begin, found[1].end - found[1].begin),
            "\u05d4\u05b7\u05d1\u05bc\u05b7\u05d9\u05b4\u05ea");
  // Offsets count bytes of the original text, not of the folded word. The pointed word has 8 code
  // points of 2 bytes, so it spans bytes 2 to 18, and "y" begins at 19 in a text of 20 bytes. Its
  // folded form would have only 8 bytes.
  EXPECT_EQ(found[2].begin, text.size() - 1);
}

// The tokenizer inside SQLite: a table made with it, searched by words in all their forms and by
// phrases as written.
TEST(word_forms, tokenizer_indexes_every_form_at_the_word_position) {
  testing::temp_dir dir;
  db::connection conn(dir / "forms.db");
  // Has to come before the table is created: FTS5 looks a tokenizer up by name among those
  // registered on the same connection and refuses an unknown one.
  register_word_forms(conn.extension_handle());
  conn.exec("CREATE VIRTUAL TABLE t USING fts5(content, tokenize='word_forms')");
  const std::string bayit = "\u05d1\u05d9\u05ea";
  const std::vector<std::string> rows = {
      "\u05d4" + bayit + " \u05d4\u05d2\u05d3\u05d5\u05dc",  // 1: הבית הגדול
      bayit + " \u05d2\u05d3\u05d5\u05dc",                   // 2: בית גדול
      "\u05d1\u05bc\u05b7\u05d9\u05b4\u05ea",                // 3: pointed
      "indexing the tapes",                                  // 4
      "one index",                                           // 5
  };
  {
    auto insert = conn.prepare("INSERT INTO t (rowid, content) VALUES (?, ?)");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Rowids start at 1 to agree with the numbers beside the rows and in the expected results.
      insert.bind(1, static_cast<std::int64_t>(i + 1)).bind(2, rows[i]).run();
      insert.reset();
    }
  }
  const auto found = [&](const std::string& query) {
    std::vector<std::int64_t> ids;
    // Sorted by rowid so that the result can be compared with an expected list as it stands.
    auto st = conn.prepare("SELECT rowid FROM t WHERE t MATCH ? ORDER BY rowid");
    st.bind(1, query);
    while (st.step()) ids.push_back(st.column_int64(0));
    return ids;
  };
  const std::string word = std::string(1, word_search_mark);
  struct case_t {
    const char* name;
    std::string query;
    std::vector<std::int64_t> rows;
  };
  // One mark at the start of the quoted phrase covers all its words: marked, the two-word phrase
  // also finds row 1, where both words carry a prefix; unmarked, it finds row 2 alone. Pointing
  // makes no difference either way, so the unmarked word still finds the pointed row 3.
  const case_t cases[] = {
      {"word in all forms", "\"" + word + bayit + "\"", {1, 2, 3}},
      {"word as written", "\"" + bayit + "\"", {2, 3}},
      {"phrase of forms", "\"" + word + bayit + " \u05d2\u05d3\u05d5\u05dc\"", {1, 2}},
      {"exact phrase", "\"" + bayit + " \u05d2\u05d3\u05d5\u05dc\"", {2}},
      {"English stem", "\"" + word + "index\"", {4, 5}},
      {"English as written", "\"index\"", {5}},
      {"pointed search", "\"" + word + "\u05d1\u05bc\u05b7\u05d9\u05b4\u05ea\"", {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found(c.query), c.rows);
  }
  // FTS5 tokenizes the stored rows again and compares the outcome with the index, and the
  // statement fails if they differ. The tokenizer therefore has to give the same tokens at the
  // same positions on each run.
  conn.exec("INSERT INTO t(t) VALUES('integrity-check')");
}

}  // namespace
}  // namespace velmora::words

namespace velmora::words {
namespace {

TEST(find_terms, gives_the_places_of_the_words_that_stand_together_as_one) {
  // A term holds its folded words in order, and the flag says whether they must stand as written;
  // false accepts other forms too.
  const auto word_term = [](std::string_view w) { return search_term{{search_key(w)}, false}; };
  struct case_t {
    const char* name;
    std::string text;
    std::vector<search_term> terms;
    std::vector<std::string> places;
  };
  // Matches on neighbouring words merge into one place that takes in the punctuation between them,
  // even when they come from different terms. In the first case "and" keeps the last "rare" apart,
  // so there are two places.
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
      {"no terms", "anything", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> found;
    // Each place is a half-open byte range, so its length is end - begin. Comparing the cut-out
    // text rather than offsets keeps a failure readable.
    for (const auto& [begin, end] : find_terms(c.text, c.terms))
      found.push_back(c.text.substr(begin, end - begin));
    EXPECT_EQ(found, c.places);
  }
}

}  // namespace
}  // namespace velmora::words

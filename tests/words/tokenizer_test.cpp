#include "words/tokenizer.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "support/temp_dir.hpp"

namespace velmora::words {
namespace {

std::vector<std::string> folded_words(std::string_view text) {
  std::vector<std::string> folded;
  for (const word& w : words_of(text)) folded.push_back(w.folded);
  return folded;
}

// Fills the FTS5 table `table` with `rows`, their rowids from 1.
void insert_rows(db::connection& conn, const std::string& table,
                 const std::vector<std::string>& rows) {
  auto insert = conn.prepare("INSERT INTO " + table + " (rowid, content) VALUES (?, ?)");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    insert.bind(1, static_cast<std::int64_t>(i + 1)).bind(2, rows[i]).run();
    insert.reset();
  }
}

// The rowids of `table` that match the FTS5 query, in order.
std::vector<std::int64_t> matching_rows(db::connection& conn, const std::string& table,
                                        const std::string& query) {
  std::vector<std::int64_t> ids;
  auto st =
      conn.prepare("SELECT rowid FROM " + table + " WHERE " + table + " MATCH ? ORDER BY rowid");
  st.bind(1, query);
  while (st.step()) ids.push_back(st.column_int64(0));
  return ids;
}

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
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(text.substr(found[1].begin, found[1].end - found[1].begin),
            "\u05d4\u05b7\u05d1\u05bc\u05b7\u05d9\u05b4\u05ea");
  EXPECT_EQ(found[2].begin, text.size() - 1);
}

// The tokenizer inside SQLite: a table made with it, searched by words in all their forms and by
// phrases as written.
TEST(word_forms, tokenizer_indexes_every_form_at_the_word_position) {
  testing::temp_dir dir;
  db::connection conn(dir / "forms.db");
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
  insert_rows(conn, "t", rows);
  const auto found = [&](const std::string& query) { return matching_rows(conn, "t", query); };
  const std::string word = std::string(1, forms_mark);
  struct case_t {
    const char* name;
    std::string query;
    std::vector<std::int64_t> rows;
  };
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
  conn.exec("INSERT INTO t(t) VALUES('integrity-check')");
}

// A word broken at a line's end is found whole, and every word of the text keeps its place.
TEST(word_forms, tokenizer_joins_words_broken_at_a_line_end) {
  testing::temp_dir dir;
  db::connection conn(dir / "joins.db");
  register_word_forms(conn.extension_handle());
  conn.exec("CREATE VIRTUAL TABLE t USING fts5(content, tokenize='word_forms line_breaks')");
  // A table made without the option joins nothing, as tables of earlier versions were made.
  conn.exec("CREATE VIRTUAL TABLE plain USING fts5(content, tokenize='word_forms')");
  const std::vector<std::string> rows = {
      "the em- ployer said so",                           // 1
      "pre- and post-war years",                          // 2
      "a self- contained unit",                           // 3
      "Jean- Paul wrote",                                 // 4
      "informa\u00e7\u00e3o do infor- ma\u00e7\u00f5es",  // 5: Portuguese
      "the em-ployer",                                    // 6: no break, a hyphen inside a word
      "1990- 2000 and page 12- a",                        // 7
      "soft em\u00ad ployer and dash em\u2010 ployer",    // 8
  };
  insert_rows(conn, "t", rows);
  insert_rows(conn, "plain", rows);
  const auto found = [&](const std::string& query, const std::string& table = "t") {
    return matching_rows(conn, table, query);
  };
  EXPECT_EQ(found("\"employer\"", "plain"), std::vector<std::int64_t>{});
  EXPECT_EQ(found("\"the em ployer said\"", "plain"), std::vector<std::int64_t>{1});
  const std::string word = std::string(1, forms_mark);
  struct case_t {
    const char* name;
    std::string query;
    std::vector<std::int64_t> rows;
  };
  const case_t cases[] = {
      {"the whole word", "\"employer\"", {1, 8}},
      {"its forms", "\"" + word + "employers\"", {1, 8}},
      {"the parts keep their words", "\"em\"", {1, 6, 8}},
      {"a phrase before the broken word", "\"the employer\"", {1}},
      {"the words around keep their places", "\"the em ployer said\"", {1}},
      {"a hyphen before a conjunction joins nothing", "\"preand\"", {}},
      {"the words of a shared hyphen all stay", "\"pre and post war\"", {2}},
      {"a compound broken at its hyphen stays a phrase", "\"self contained\"", {3}},
      {"and is found whole too", "\"selfcontained\"", {3}},
      {"a capital after the hyphen starts a word of its own", "\"jeanpaul\"", {}},
      {"accented letters join, folded", "\"informacoes\"", {5}},
      {"a hyphen inside a word is no break", "\"employer\" AND \"the\"", {1}},
      {"digits join nothing", "\"19902000\" OR \"12a\"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found(c.query), c.rows);
  }
  conn.exec("INSERT INTO t(t) VALUES('integrity-check')");
  // Rows leave the index with the text they were indexed with.
  conn.exec("DELETE FROM t WHERE rowid = 1");
  EXPECT_EQ(found("\"employer\""), (std::vector<std::int64_t>{8}));
  conn.exec("INSERT INTO t(t) VALUES('integrity-check')");
  conn.exec("DELETE FROM plain WHERE rowid = 1");
  conn.exec("INSERT INTO plain(plain) VALUES('integrity-check')");
  EXPECT_THROW(conn.exec("CREATE VIRTUAL TABLE odd USING fts5(content, tokenize='word_forms x')"),
               db::db_error);
}

TEST(word_forms, knows_a_word_broken_at_a_line_end) {
  struct case_t {
    const char* name;
    std::string text;
    bool joined;
  };
  const case_t cases[] = {
      {"hyphen and space", "em- ployer", true},
      {"hyphen and a line break", "em-\nployer", true},
      {"hyphen and several spaces", "em-  \t ployer", true},
      {"soft hyphen", "em\u00ad ployer", true},
      {"hyphen U+2010", "em\u2010 ployer", true},
      {"no whitespace", "em-ployer", false},
      {"no hyphen", "em ployer", false},
      {"a space before the hyphen", "em - ployer", false},
      {"an en dash", "em\u2013 ployer", false},
      {"a capital", "Jean- Paul", false},
      {"a conjunction", "pre- and", false},
      {"one letter", "vitamin- a", false},
      {"a digit after", "page- 2nd", false},
      {"a digit before", "page2- nd", false},
      {"an uncased script", "\u05d1\u05d9- \u05ea\u05d5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = words_of(c.text);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(joined_at_line_break(c.text, found[0].end, found[1].begin, found[1].folded),
              c.joined);
  }
}

}  // namespace
}  // namespace velmora::words

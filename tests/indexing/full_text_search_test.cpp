/*
 * Stores page texts in a library database and checks what search finds in them. A query is taken
 * as one phrase of words in order, so signs and words that a full-text query language would treat
 * as operators count as plain text or as separators. Other tests check the fields of a hit, the
 * limit of 300, removed files, a missing table and the quoting of a phrase. Each test fills its
 * own tables through add_document before it searches.
 */
#include "indexing/full_text_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "indexing/library_fixture.hpp"

namespace velmora::indexing {

// The test framework finds this printer through the namespace of search_hit, so it stands outside
// the unnamed namespace. It makes a failed comparison show the fields of a hit.
void PrintTo(const search_hit& hit, std::ostream* out) {
  *out << "{" << hit.path << ", " << hit.name << ", " << hit.folder << ", " << hit.page << ", "
       << hit.snippet << "}";
}

namespace {

using testing::library_fixture;

class full_text_search : public ::testing::Test, public library_fixture {
 protected:
  // One document whose pages hold `texts`, stored as the indexer stores them.
  std::int64_t add_document(const std::string& path, const std::vector<std::string>& texts) {
    std::int64_t id = add_file(path);
    db::connection conn(db_path);
    auto st =
        conn.prepare("INSERT INTO pages (rowid, file_id, page_num, content) VALUES (?, ?, ?, ?)");
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The row number packs the file id above the lowest 20 bits and the page number into them:
      // file 1, page 2 gives 1048576 + 2 = 1048578. Page numbers must stay below 2^20, or they
      // would run into the id.
      st.bind(1, (id << 20) | static_cast<std::int64_t>(i + 1))
          .bind(2, id)
          .bind(3, static_cast<std::int64_t>(i + 1))
          .bind(4, texts[i])
          .run();
      // The statement has to be reset before the next page's values can be bound to it.
      st.reset();
    }
    return id;
  }

  // The page numbers are sorted so that the cases do not depend on the order of the results.
  // Duplicates stay visible, but the file is not recorded, so this suits tests with a single
  // document.
  std::vector<int> pages_found(std::string_view q) {
    std::vector<int> pages;
    for (const auto& r : search(db_path, q)) pages.push_back(static_cast<int>(r.page));
    std::sort(pages.begin(), pages.end());
    return pages;
  }
};

TEST_F(full_text_search, finds_the_text_as_one_phrase_of_words) {
  add_document("/lib/phrases.pdf", {
                                       "foo, bar baz",                                       // 1
                                       "bar foo",                                            // 2
                                       "foobar",                                             // 3
                                       "cats or dogs",                                       // 4
                                       "cats only here",                                     // 5
                                       "dogs only here",                                     // 6
                                       "comput alone",                                       // 7
                                       "computer science",                                   // 8
                                       "the content word here",                              // 9
                                       "word without column",                                // 10
                                       "near a b together",                                  // 11
                                       "HELLO Wide World",                                   // 12
                                       "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd",  // 13
                                       "\u05e2\u05d5\u05dc\u05dd \u05e9\u05dc\u05d5\u05dd",  // 14
                                       "x AND y",                                            // 15
                                   });
  struct case_t {
    const char* name;
    std::string query;
    std::vector<int> expected;
  };
  // The pages are chosen so that reading a sign as an operator changes the answer. "cats OR dogs"
  // would also give pages 5 and 6, "comput*" would add page 8, and a filter on the column would
  // let "content: word" find page 10. The last case gives pages 1 and 2 but not 3, because
  // "foobar" is one word of its own.
  const case_t cases[] = {
      {"words next to each other, punctuation ignored", "Foo  bar", {1}},
      {"a double quote only separates words", "foo\"bar", {1}},
      {"surrounding quotes are text too", "\"foo bar\"", {1}},
      {"OR is a word", "cats OR dogs", {4}},
      {"a prefix mark is no prefix search", "comput*", {7}},
      {"column filter is text", "content: word", {9}},
      {"braced column filter is text", "{content}: word", {9}},
      {"NEAR is a word", "NEAR(a b)", {11}},
      {"initial-token mark is punctuation", "^hello", {12}},
      {"plus joins nothing", "wide + world", {12}},
      {"AND is a word", "x AND y", {15}},
      {"letter case folds", "hello WIDE world", {12}},
      {"Hebrew phrase in order", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", {13}},
      {"whitespace of every kind normalised", "\u3000foo\u00a0\n bar\t", {1}},
      {"no match", "bar baz foo", {}},
      {"empty", "", {}},
      {"whitespace only", " \t\u2003 ", {}},
      {"punctuation only", "...,;", {}},
      {"a lone double quote", "\"", {}},
      {"unbalanced parenthesis", "(foo", {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pages_found(c.query), c.expected);
  }
}

TEST_F(full_text_search, results_carry_path_name_folder_page_and_snippet) {
  add_document("/home/u/Books/Physics.pdf",
               {"nothing", "alpha beta gamma", "x", "y", "z", "q", "beta again here"});
  std::string long_text;
  // A hundred words on either side make the page too long to be shown whole, so the snippet must
  // be cut at both ends. The short page "alpha beta gamma" comes back complete and without dots.
  for (int i = 0; i < 100; ++i) long_text += "filler" + std::to_string(i) + " ";
  long_text += "needle ";
  for (int i = 0; i < 100; ++i) long_text += "tail" + std::to_string(i) + " ";
  add_document("/top.pdf", {long_text});

  std::vector<search_hit> sorted = search(db_path, "beta");
  ASSERT_EQ(sorted.size(), 2u);
  std::sort(sorted.begin(), sorted.end(),
            [](const search_hit& a, const search_hit& b) { return a.page < b.page; });
  EXPECT_EQ(sorted[0], (search_hit{"/home/u/Books/Physics.pdf", "Physics.pdf", "Books", 2,
                                   "alpha beta gamma"}));
  EXPECT_EQ(sorted[1].page, 7);

  const std::vector<search_hit> needle = search(db_path, "needle");
  ASSERT_EQ(needle.size(), 1u);
  // folder is the name of the last folder alone, "Books" in the case above. A file directly under
  // the root has no such name and gets "/".
  EXPECT_EQ(needle[0].folder, "/");
  const std::string snippet = needle[0].snippet;
  EXPECT_EQ(snippet.rfind("...", 0), 0u) << snippet;
  EXPECT_EQ(snippet.substr(snippet.size() - 3), "...") << snippet;
  EXPECT_NE(snippet.find("needle"), std::string::npos);
}

TEST_F(full_text_search, answers_at_most_300_results) {
  // All 350 pages match, 50 more than may be returned, so the size shows the limit and not the
  // number of hits.
  std::vector<std::string> texts(350, "a common word on every page");
  add_document("/lib/many.pdf", texts);
  EXPECT_EQ(search(db_path, "common word").size(), 300u);
}

TEST_F(full_text_search, rows_of_removed_files_are_never_returned) {
  std::int64_t gone = add_document("/lib/gone.pdf", {"shared phrase"});
  add_document("/lib/kept.pdf", {"shared phrase"});
  // The statement names only the files table. Whatever is left in pages under that id must not
  // come back as a hit, since there is no file to open for it.
  exec("DELETE FROM files WHERE id=" + std::to_string(gone));
  const std::vector<search_hit> found = search(db_path, "shared phrase");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "/lib/kept.pdf");
}

TEST_F(full_text_search, missing_table_answers_the_empty_array) {
  add_document("/lib/a.pdf", {"some text"});
  exec("DROP TABLE pages");
  // A missing pages table counts as nothing found and does not throw, so a caller cannot tell it
  // from a search without hits.
  EXPECT_TRUE(search(db_path, "some text").empty());
}

TEST(quote_phrase, doubles_quotes_and_wraps) {
  EXPECT_EQ(quote_phrase(""), "\"\"");
  // A double quote inside the phrase is written twice, since a single one would end the quoted
  // string early. The outer pair is added even to an empty phrase.
  EXPECT_EQ(quote_phrase("a \"b\" c"), "\"a \"\"b\"\" c\"");
}

}  // namespace
}  // namespace velmora::indexing

/*
 * Checks how misspelt search words are corrected towards words that the library holds. One test
 * looks at the list of single-letter edits by itself. The others share one library of small PDFs,
 * built and indexed once, and ask it for suggestions, first through suggest_query and then through
 * a whole search with find. How many pages hold a word matters to the results, so a page added to
 * the library can change what the cases expect. A connection must pass prepare_page_words before
 * suggest_query is called on it.
 */
#include "indexing/spelling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "indexing/document_fields.hpp"
#include "indexing/indexer_status.hpp"
#include "indexing/library_fixture.hpp"
#include "indexing/page_indexer.hpp"
#include "indexing/page_words.hpp"
#include "indexing/ranked_search.hpp"
#include "support/pdf_maker.hpp"

namespace velmora::indexing {
namespace {

const std::string piska = "\u05e4\u05e1\u05e7\u05d4";              // פסקה, a paragraph
// One letter more than piska, the second, so a single edit leads back to it.
const std::string piska_spelt = "\u05e4\u05d9\u05e1\u05e7\u05d4";  // פיסקה
// Two letters away from piska, the first and the third, so no single edit reaches it: the prefix
// letter has to be set aside first.
const std::string ve_piska_spelt = "\u05d5" + piska_spelt;         // ופיסקה
const std::string sefer = "\u05e1\u05e4\u05e8\u05d9\u05dd";        // ספרים, books

TEST(one_edit_away, leaves_out_adds_changes_and_swaps_one_letter) {
  const std::vector<std::string> edits = one_edit_away("tape");
  // Two words with a letter left out, three with neighbours swapped, two with a letter changed and
  // three with one added, at the start, middle and end.
  for (const char* word :
       {"ape", "tap", "atpe", "tpae", "taep", "cape", "tope", "tapes", "stape", "taxpe"}) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(std::find(edits.begin(), edits.end(), word) != edits.end());
  }
  EXPECT_TRUE(std::find(edits.begin(), edits.end(), "tape") == edits.end());
  // Sorted order also puts equal words side by side, which the next check needs to find every
  // repeat.
  EXPECT_TRUE(std::is_sorted(edits.begin(), edits.end()));
  EXPECT_TRUE(std::adjacent_find(edits.begin(), edits.end()) == edits.end()) << "each once";
  // 4 left out, 3 swaps, 4 x 25 changed, 5 x 26 added, fewer the ones that come twice.
  EXPECT_LE(edits.size(), 4u + 3u + 100u + 130u);
  // Adding a letter next to the same letter gives one word twice, such as "taape". That happens
  // once for each of the four letters, so of 237 edits 233 differ.
  EXPECT_GT(edits.size(), 200u);

  // A Hebrew word's edits use Hebrew letters.
  const std::vector<std::string> hebrew = one_edit_away(piska_spelt);
  EXPECT_TRUE(std::find(hebrew.begin(), hebrew.end(), piska) != hebrew.end());
  // The bytes of Hebrew letters in UTF-8 are all above 0x7F, so an 'a' byte could only be a Latin
  // letter.
  EXPECT_TRUE(std::none_of(hebrew.begin(), hebrew.end(),
                           [](const std::string& w) { return w.find('a') != std::string::npos; }));
}

// A library of English and Hebrew pages and a title on no page.
class spelling : public ::testing::Test {
 protected:
  struct library : testing::library_fixture {
    library() {
      page_words_build_status built;
      // Both builds run while the library is still empty; its files are added and indexed after
      // them.
      build_page_words(db_path, built);
      build_document_fields(db_path, {});
      for (int i = 0; i < 4; ++i)
        add_latin("tape" + std::to_string(i) + ".pdf", {"magnetic tape drives and reels"});
      // One edit from "magnetic", but present on a page itself. With 1 page against 4 the more
      // common word is not ten times as frequent, so "magnetix" is left alone.
      add_latin("rare.pdf", {"a magnetix device"});
      testing::pdf_options titled;
      // "ragged2e" stands only in the title, so a suggestion of it cannot come from page text.
      titled.info = {{"Title", "The ragged2e package"}};
      testing::make_pdf(dir / "titled.pdf", {"margins"}, titled);
      add_file(dir / "titled.pdf");
      // The two Hebrew pages hold piska only behind a prefix letter, a different one on each, and
      // never bare.
      add_hebrew("he1.pdf", "\u05d4" + piska + " " + sefer);
      add_hebrew("he2.pdf", "\u05d1" + piska + " " + sefer);
      indexer_status status;
      // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return from the function and
      // cannot be used in a constructor.
      EXPECT_TRUE(status.begin_run());
      content_indexer_worker(db_path, status);
    }
    void add_latin(const std::string& name, const std::vector<std::string>& pages) {
      testing::make_pdf(dir / name, pages);
      add_file(dir / name);
    }
    void add_hebrew(const std::string& name, const std::string& text) {
      testing::glyph_run run;
      run.text = text;
      run.x = 500;
      run.order = testing::glyph_run::drawing::right_to_left;
      testing::make_glyph_pdf(dir / name, {{run}});
      add_file(dir / name);
    }
  };

  // One library serves the whole suite, so a change made by one test would be seen by those after
  // it.
  static void SetUpTestSuite() { shared = new library; }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  static library* shared;
};

spelling::library* spelling::shared = nullptr;

TEST_F(spelling, offers_the_words_of_the_library_nearest_to_the_misspelt_ones) {
  struct case_t {
    const char* name;
    std::string query;
    std::optional<std::string> suggestion;
  };
  // No value means that no suggestion is made. A corrected word comes in lower case, as "Magnetik"
  // shows, while the excluded word beside it is carried over.
  const case_t cases[] = {
      {"a word on no page", "magnetik tape", "magnetic tape"},
      {"two words", "magnetik tapr", "magnetic tape"},
      {"letter case and exclusions stay as typed", "Magnetik -reels", "magnetic -reels"},
      {"words that are there", "magnetic tape", std::nullopt},
      {"a word on one page, its neighbour on not ten times as many", "magnetix", std::nullopt},
      {"no word near", "xqzvwk", std::nullopt},
      {"an exact phrase is as the user wants it", "\"magnetik tape\"", std::nullopt},
      {"an excluded word is not corrected", "tape -magnetik", std::nullopt},
      {"a word of three letters", "tap", "tape"},
      {"a word of two letters is not corrected", "ta", std::nullopt},
      {"a word of a title", "raged2e", "ragged2e"},
      {"a Hebrew word the library holds behind prefix letters", piska_spelt, piska},
      {"a Hebrew word with a prefix letter, corrected without it", ve_piska_spelt, piska},
      {"a Hebrew word that is there", sefer, std::nullopt},
  };
  db::connection conn(shared->db_path);
  ASSERT_TRUE(prepare_page_words(conn));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(suggest_query(conn, parse_find_query(c.query)), c.suggestion);
  }
}

TEST_F(spelling, comes_with_a_search_that_finds_little) {
  find_request request;
  request.q = "magnetik tape";
  const find_results nothing = find(shared->db_path, request);
  EXPECT_TRUE(nothing.documents.empty());
  EXPECT_EQ(nothing.did_you_mean, "magnetic tape");
  // The suggestion finds what the misspelt query did not.
  request.q = *nothing.did_you_mean;
  const find_results found = find(shared->db_path, request);
  // The four tape files; the page with "magnetix" is not among them.
  EXPECT_EQ(found.total_documents, 4);
  EXPECT_FALSE(found.did_you_mean);
  // A search that finds enough is offered nothing, even with a word near a more common one.
  request.q = "tape";
  EXPECT_FALSE(find(shared->db_path, request).did_you_mean);
}

}  // namespace
}  // namespace velmora::indexing

// Highlighting on scanned pages: the phrase is found among the recognised words of the page and
// highlighted over their boxes, where the words stand on the page's image.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/document_delivery.hpp"
#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"
#include "text/base_forms.hpp"
#include "words/term_finder.hpp"

namespace velmora::documents {
namespace {

using testing::highlight_rects;
using testing::rect;
using testing::temp_dir;

// Two scanned pages and a page with text of its own; recognised words on the scans, as
// recognition would have stored them (boxes where the scans show them).
struct scanned_book {
  temp_dir dir;
  std::filesystem::path file = dir / "book.pdf";
  recognised_pages words;

  scanned_book() {
    testing::make_pdf(dir / "text.pdf", {"alpha beta gamma", "delta words on paper", "beta"});
    testing::make_scanned_pdf(dir / "text.pdf", file, 100, {0, 1});
    words[1] = {{"alpha", {36, 40, 70, 52}, 0},
                {"beta", {75, 40, 100, 52}, 0},
                {"gamma", {105, 40, 140, 52}, 0}};
    words[2] = {{"delta", {36, 40, 70, 52}, 0},
                {"words", {75, 40, 110, 52}, 0},
                {"beta", {36, 60, 60, 72}, 1}};
  }
};

bool near(const rect& got, float x0, float y0, float x1, float y1) {
  // MuPDF's highlight annotation takes the quad's box, a little widened for its look.
  const float slack = 3;
  return std::abs(got.x0 - x0) <= slack && std::abs(got.y0 - y0) <= slack &&
         std::abs(got.x1 - x1) <= slack && std::abs(got.y1 - y1) <= slack;
}

TEST(scanned_highlight, a_preview_highlights_the_recognised_words_of_its_page) {
  scanned_book book;
  struct {
    int page;
    const char* phrase;
    std::vector<rect> expected;
  } cases[] = {
      {1, "beta gamma", {{75, 40, 140, 52}}},
      {1, "ALPHA", {{36, 40, 70, 52}}},
      {2, "words beta", {{75, 40, 110, 52}, {36, 60, 60, 72}}},
      {2, "gamma", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + " " + c.phrase);
    const auto pages = highlight_rects(preview_page(book.file, c.page, c.phrase, {}, book.words));
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const rect& want = c.expected[i];
      EXPECT_TRUE(near(pages[0][i], want.x0, want.y0, want.x1, want.y1))
          << pages[0][i].x0 << "," << pages[0][i].y0 << "," << pages[0][i].x1 << ","
          << pages[0][i].y1;
    }
  }
  // The third page has text of its own and no words: MuPDF's search finds the phrase there.
  EXPECT_EQ(highlight_rects(preview_page(book.file, 3, "beta", {}, book.words))[0].size(), 1u);
  // Without words the scanned page has nothing to find.
  EXPECT_TRUE(highlight_rects(preview_page(book.file, 1, "beta"))[0].empty());
}

TEST(scanned_highlight, a_whole_document_highlights_each_page_by_its_own_words) {
  scanned_book book;
  const auto pages = highlight_rects(highlighted_document(book.file, "beta", {}, book.words));
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].size(), 1u);
  EXPECT_EQ(pages[1].size(), 1u);
  EXPECT_EQ(pages[2].size(), 1u);
  ASSERT_FALSE(pages[1].empty());
  EXPECT_TRUE(near(pages[1][0], 36, 60, 60, 72));
}

TEST(scanned_highlight, the_terms_of_a_word_forms_search_are_found_among_the_words_too) {
  scanned_book book;
  book.words[2].push_back({"הבית", {80, 60, 110, 72}, 1});
  const std::vector<words::search_term> bayit = {{{text::search_key("בית")}, false}};
  const auto pages = highlight_rects(preview_page(book.file, 2, "", bayit, book.words));
  ASSERT_EQ(pages[0].size(), 1u);
  EXPECT_TRUE(near(pages[0][0], 80, 60, 110, 72));
  const auto hits = find_hits(book.file, "", bayit, 10, book.words);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].page, 2);
  EXPECT_NEAR(hits[0].box.x0, 80, 0.01);
}

}  // namespace
}  // namespace velmora::documents

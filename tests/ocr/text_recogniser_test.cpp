// Text recognition of generated scans: English and Hebrew pages made as text, drawn as images
// the way a scanner gives them, recognised with the installed language data.

#include "ocr/text_recogniser.hpp"

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/mupdf.hpp"
#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"

namespace velmora::ocr {
namespace {

using testing::glyph_run;
using testing::temp_dir;

std::vector<std::string> texts_of(const std::vector<recognised::word>& words) {
  std::vector<std::string> texts;
  for (const auto& w : words) texts.push_back(w.text);
  return texts;
}

// Takes the quad as upright, with y growing downwards: its left, right and top come from the upper
// corners and its bottom from the lower left one. The comparisons are strict, so boxes that only
// touch do not overlap.
bool overlaps(const pdf::rect& a, const text::quad& b) {
  return a.x0 < b.ur.x && b.ul.x < a.x1 && a.y0 < b.ll.y && b.ul.y < a.y1;
}

// Recognises the first page of a file with an engine made for this call alone. The page is drawn
// at 300 dots per inch, whatever the scan's own resolution, and `stop` is never set, so only the
// time limit could cut the work short.
recognition recognise_page(const std::filesystem::path& scan,
                           const std::vector<std::string>& languages) {
  pdf::context ctx;
  pdf::document doc = ctx.open_pdf(scan);
  const pdf::page page = doc.load_page(0);
  text_recogniser recogniser(languages);
  std::atomic<bool> stop{false};
  return recogniser.recognise(page.render_grey(300), stop, 120);
}

TEST(text_recogniser, reads_english_words_where_they_stand) {
  temp_dir dir;
  testing::make_pdf(dir / "text.pdf", {"The quick brown fox\njumps over the lazy dog\n"
                                       "Pack my box with five dozen liquor jugs"});
  testing::make_scanned_pdf(dir / "text.pdf", dir / "scan.pdf", 200);

  const recognition found = recognise_page(dir / "scan.pdf", {"eng"});
  ASSERT_EQ(found.result, recognition::outcome::recognised);
  EXPECT_EQ(texts_of(found.words),
            (std::vector<std::string>{"The", "quick", "brown", "fox", "jumps", "over", "the",
                                      "lazy", "dog", "Pack", "my", "box", "with", "five", "dozen",
                                      "liquor", "jugs"}));
  // front() and back() on an empty vector are undefined, so the test has to end here if nothing
  // was found.
  ASSERT_FALSE(found.words.empty());
  EXPECT_EQ(found.words.front().line, 0);
  EXPECT_EQ(found.words.back().line, 2);

  // Each word's box lies over the same word of the text page.
  pdf::context ctx;
  // The scan is only an image, so the places are looked up in the text file it was made from.
  pdf::document text = ctx.open_pdf(dir / "text.pdf");
  const pdf::page page = text.load_page(0);
  for (const auto& w : found.words) {
    SCOPED_TRACE(w.text);
    bool over_its_word = false;
    // A word can stand in several places, as "The" and "the" do here, so lying over one of them is
    // enough.
    for (const auto& hit : page.search_plain(w.text))
      for (const auto& q : hit) over_its_word = over_its_word || overlaps(w.box, q);
    EXPECT_TRUE(over_its_word);
  }
}

TEST(text_recogniser, reads_hebrew_in_reading_order) {
  temp_dir dir;
  glyph_run line{"שלום עולם ומלואו", 560, 100, 24, glyph_run::drawing::right_to_left};
  glyph_run second{"ספר הספרים הגדול", 560, 150, 24, glyph_run::drawing::right_to_left};
  testing::make_glyph_pdf(dir / "text.pdf", {{line, second}});
  testing::make_scanned_pdf(dir / "text.pdf", dir / "scan.pdf", 200);

  const recognition found = recognise_page(dir / "scan.pdf", {"heb", "eng"});
  ASSERT_EQ(found.result, recognition::outcome::recognised);
  // The words come in reading order, the upper line before the lower, although each line runs from
  // right to left on the page.
  EXPECT_EQ(texts_of(found.words),
            (std::vector<std::string>{"שלום", "עולם", "ומלואו", "ספר", "הספרים", "הגדול"}));
  // The first word of a Hebrew line stands at its right end.
  ASSERT_GE(found.words.size(), 2u);
  EXPECT_GT(found.words[0].box.x0, found.words[1].box.x1);
}

TEST(text_recogniser, gives_up_on_a_stop_or_past_its_time) {
  temp_dir dir;
  testing::make_pdf(dir / "text.pdf", {"Some words to read"});
  testing::make_scanned_pdf(dir / "text.pdf", dir / "scan.pdf", 200);
  pdf::context ctx;
  pdf::document doc = ctx.open_pdf(dir / "scan.pdf");
  const pdf::grey_image image = doc.load_page(0).render_grey(300);
  // One engine and one image serve all three calls below, so anything that a broken-off call left
  // behind would show in the last one.
  text_recogniser recogniser({"eng"});

  // The stop is set before the work starts, so the outcome does not depend on timing, and no words
  // may come back.
  std::atomic<bool> stop{true};
  recognition stopped = recogniser.recognise(image, stop, 120);
  EXPECT_EQ(stopped.result, recognition::outcome::stopped);
  EXPECT_TRUE(stopped.words.empty());

  // The stop has to be cleared first, or the next call could end as stopped and not as timed out.
  // Its limit is so small that it has passed before a page can be read.
  stop = false;
  recognition late = recogniser.recognise(image, stop, 0.000001);
  EXPECT_EQ(late.result, recognition::outcome::timed_out);

  // The same engine reads the next page as usual.
  recognition read = recogniser.recognise(image, stop, 120);
  EXPECT_EQ(read.result, recognition::outcome::recognised);
  EXPECT_EQ(texts_of(read.words), (std::vector<std::string>{"Some", "words", "to", "read"}));
}

TEST(text_recogniser, refuses_a_language_without_data) {
  EXPECT_TRUE(language_installed("heb"));
  EXPECT_TRUE(language_installed("eng"));
  // A name must be exactly one installed language. An empty name, a path leading to "eng" and two
  // installed names joined by a plus are refused just like an unknown one, both by the query and
  // by the constructor.
  for (const char* name : {"xyz", "", "../eng", "heb+eng"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(language_installed(name));
    EXPECT_THROW(text_recogniser({name}), error);
  }
}

}  // namespace
}  // namespace velmora::ocr

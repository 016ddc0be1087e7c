/*
 * Runs PDFs through the two delivery routes, highlighted_document for a whole file and
 * preview_page for a single page, and reads the returned bytes back as a PDF to check pages, text
 * and highlights. The bytes go through highlight_rects, whose result the helpers reduce to one
 * entry per page: a count of rectangles or their widths. Rectangles are not hits, since a hit that
 * runs over a line's end has one on each line; find_hits gives the hits themselves where both
 * matter. Searches by words pass search terms after the phrase, which is left empty when only the
 * terms should mark anything.
 */
#include "documents/document_delivery.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/mupdf.hpp"
#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"
#include "text/base_forms.hpp"
#include "words/term_finder.hpp"

namespace velmora::documents {
namespace {

using testing::highlight_rects;
using testing::make_pdf;
using testing::page_count_of;
using testing::read_file;
using testing::temp_dir;

// Entry i belongs to page i + 1. A page without highlights keeps its place as a 0, so comparing
// the whole vector checks the number of pages too.
std::vector<std::size_t> counts_per_page(const std::string& pdf) {
  std::vector<std::size_t> counts;
  for (const auto& page : highlight_rects(pdf)) counts.push_back(page.size());
  return counts;
}

// The bytes are written to answer.pdf in `dir` because open_pdf takes a path; a second call with
// the same folder overwrites it. The page count is checked with EXPECT, as GoogleTest's ASSERT
// macros work only in functions that return void.
std::string text_of_only_page(const std::string& pdf, const temp_dir& dir) {
  testing::write_file(dir / "answer.pdf", pdf);
  pdf::context ctx;
  const pdf::document doc = ctx.open_pdf(dir / "answer.pdf");
  EXPECT_EQ(doc.page_count(), 1);
  return doc.load_page(0).extract_text();
}

// The text of a long document: page n says "page n", and a few pages carry "needle".
std::vector<std::string> numbered_pages(int count) {
  std::vector<std::string> pages;
  for (int n = 1; n <= count; ++n) {
    std::string text = "page " + std::to_string(n);
    // Two hits on the second line of pages 3 and 27. A test that counts on both needs at least 27
    // pages; the first line stays "page n" alone.
    if (n == 3 || n == 27) text += "\nneedle here and needle there";
    pages.push_back(text);
  }
  return pages;
}

TEST(highlighted_document, marks_every_hit_on_every_page_in_order) {
  temp_dir dir;
  make_pdf(dir / "a.pdf", {"alpha one\ntwo ALPHA", "nothing to see", "x alpha", "alphabet"});
  const std::string out = highlighted_document(dir / "a.pdf", "alpha");
  EXPECT_EQ(page_count_of(out), 4);
  // The phrase ignores letter case ("ALPHA") and matches inside a word ("alphabet"), unlike the
  // search terms further down, which match whole words.
  EXPECT_EQ(counts_per_page(out), (std::vector<std::size_t>{2, 0, 1, 1}));

  const auto rects = highlight_rects(out);
  // First page: the hit on the first line comes first, the second sits lower and further right.
  const auto& first = rects[0][0];
  const auto& second = rects[0][1];
  EXPECT_LT(first.x0, first.x1);
  EXPECT_LT(first.y0, first.y1);
  // y grows down the page, so the hit on the lower line has the larger y1.
  EXPECT_LT(first.y1, second.y1);
  EXPECT_GT(second.x0, first.x0);
  // On the third page the word follows "x ", so it starts to the right of the first page's hit.
  EXPECT_GT(rects[2][0].x0, first.x0);
}

TEST(highlighted_document, a_phrase_without_hits_still_rewrites_the_file) {
  temp_dir dir;
  make_pdf(dir / "a.pdf", {"alpha", "beta"});
  // Finding nothing is no error, and the answer is still a newly written document, not the bytes
  // of the input.
  const std::string out = highlighted_document(dir / "a.pdf", "gamma");
  EXPECT_NE(out, read_file(dir / "a.pdf"));
  EXPECT_EQ(page_count_of(out), 2);
  EXPECT_EQ(counts_per_page(out), (std::vector<std::size_t>{0, 0}));
  EXPECT_EQ(out.rfind("%PDF-", 0), 0u);
  // A complete file, not an update appended to the old one: one header, one end marker.
  EXPECT_EQ(out.find("%PDF-", 1), std::string::npos);
  EXPECT_EQ(out.find("%%EOF"), out.rfind("%%EOF"));
}

TEST(highlighted_document, a_phrase_of_spaces_is_searched_as_it_is) {
  temp_dir dir;
  make_pdf(dir / "a.pdf", {"one two three", "solid"});
  // "one two three" holds two spaces and "solid" none. If the phrase were trimmed it would become
  // empty, and the first page would lose its two hits.
  const std::string out = highlighted_document(dir / "a.pdf", " ");
  EXPECT_EQ(counts_per_page(out), (std::vector<std::size_t>{2, 0}));
}

TEST(highlighted_document, a_hit_across_two_lines_gets_one_annotation_per_rectangle) {
  temp_dir dir;
  make_pdf(dir / "a.pdf", {"first one\ntwo last"});
  // The phrase has a space where the page has a line break, and the search takes the one for the
  // other. The two rectangles come in reading order, the upper line first.
  const auto rects = highlight_rects(highlighted_document(dir / "a.pdf", "one two"));
  ASSERT_EQ(rects.size(), 1u);
  ASSERT_EQ(rects[0].size(), 2u);
  EXPECT_LT(rects[0][0].y1, rects[0][1].y1);
}

TEST(highlighted_document, keeps_every_hit_past_one_search_buffer) {
  temp_dir dir;
  std::string crowded;
  for (int line = 0; line < 40; ++line) {
    // 40 lines of 25 words make 1000 hits on the first page. The single "ab" on the second page
    // shows that the search goes on correctly after a crowded one.
    for (int word = 0; word < 25; ++word) crowded += "ab ";
    crowded += '\n';
  }
  make_pdf(dir / "a.pdf", {crowded, "ab"});
  EXPECT_EQ(counts_per_page(highlighted_document(dir / "a.pdf", "ab")),
            (std::vector<std::size_t>{1000, 1}));
}

// Long documents are read through MuPDF's page map; their hits land on the pages that a walk down
// the tree finds. (Where a tree miscounts its pages no map is used; the map's own test covers it.)
TEST(highlighted_document, long_documents_get_each_hit_on_the_page_the_tree_names) {
  temp_dir dir;
  struct case_t {
    const char* name;
    // The number of pages in each group under the root, 100 + 120 + 80 = 300; empty when all pages
    // hang from the root itself.
    std::vector<int> groups;
    int first_count;
  };
  const case_t cases[] = {
      {"300 pages straight under the root", {}, 0},
      {"300 pages in three groups", {100, 120, 80}, 0},
  };
  // On pages that read "page n" this is found on 2, 20 to 29 and 200 to 299, which is 111 pages
  // and so above the floor of 100 asserted below. That floor keeps the comparison from passing on
  // empty lists.
  const std::string phrase = "page 2";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "long.pdf";
    testing::write_file(file, testing::pdf_with_page_tree(300, c.groups, c.first_count));
    std::vector<std::size_t> want;
    std::vector<int> want_pages;
    {
      // The reference result: each page is loaded by its index and searched alone. The inner scope
      // closes this document and its context before the delivery functions open the same file.
      pdf::context ctx;
      const pdf::document walked = ctx.open_pdf(file);
      for (int i = 0; i < walked.page_count(); ++i) {
        want.push_back(walked.load_page(i).search(phrase).size());
        // load_page counts from 0, but hit_place::page counts from 1, hence i + 1.
        if (want.back() != 0) want_pages.push_back(i + 1);
      }
    }
    ASSERT_GT(want_pages.size(), 100u);
    EXPECT_EQ(counts_per_page(highlighted_document(file, phrase)), want);
    std::vector<int> pages;
    // The list has one entry per hit, so it can equal want_pages, with one entry per page, only if
    // no page has a second hit.
    for (const hit_place& place : find_hits(file, phrase, {}, 1000)) pages.push_back(place.page);
    EXPECT_EQ(pages, want_pages);
  }
}

TEST(highlighted_document, files_that_are_no_pdf_fail) {
  temp_dir dir;
  testing::write_file(dir / "text.pdf", "just some text, not a document\n");
  testing::write_file(dir / "empty.pdf", "");
  testing::make_damaged_pdf(dir / "cut.pdf", 0.3);
  EXPECT_THROW(highlighted_document(dir / "missing.pdf", "x"), pdf::error);
  EXPECT_THROW(highlighted_document(dir / "text.pdf", "x"), pdf::error);
  EXPECT_THROW(highlighted_document(dir / "empty.pdf", "x"), pdf::error);
  EXPECT_THROW(highlighted_document(dir.path(), "x"), pdf::error);  // a folder
  // A damaged file either fails, as MuPDF's own opening of it does, or gives every page that
  // MuPDF could rebuild; it never crashes. Cut at 0.3 of its bytes it fails; at 0.9 MuPDF
  // rebuilds it.
  testing::make_damaged_pdf(dir / "rebuilt.pdf", 0.9);
  for (const char* name : {"cut.pdf", "rebuilt.pdf"}) {
    SCOPED_TRACE(name);
    // -1 means that MuPDF could not open the file. No answer has -1 pages, so a rewrite that
    // succeeds where opening failed is reported below, just as a failed rewrite of a file that
    // opens is.
    int rebuilt_pages = -1;
    try {
      pdf::context ctx;
      rebuilt_pages = ctx.open_pdf(dir / name).page_count();
    } catch (const pdf::error&) {
    }
    try {
      EXPECT_EQ(page_count_of(highlighted_document(dir / name, "x")), rebuilt_pages);
    } catch (const pdf::error&) {
      EXPECT_EQ(rebuilt_pages, -1) << "MuPDF opens the file, yet its rewrite failed";
    }
  }
}

TEST(document_delivery, a_password_protected_file_counts_as_unreadable) {
  // It would open and be written out with its streams garbled, so neither route rewrites it.
  temp_dir dir;
  make_pdf(dir / "locked.pdf", {"alpha secret"}, {.user_password = "pw"});
  EXPECT_THROW(highlighted_document(dir / "locked.pdf", "alpha"), pdf::error);
  // The phrase is empty here: the file must be refused even when there is nothing to search for.
  EXPECT_THROW(preview_page(dir / "locked.pdf", 1, ""), pdf::error);
}

TEST(preview_page, holds_the_one_page_asked_for_with_its_hits) {
  temp_dir dir;
  make_pdf(dir / "long.pdf", numbered_pages(40));
  struct case_t {
    const char* name;
    // Counted from 1, as a reader counts pages.
    std::int64_t page;
    const char* phrase;
    std::string text;
    std::size_t highlights;
  };
  const case_t cases[] = {
      {"a page with hits", 27, "needle", "page 27", 2},
      {"a page without hits", 26, "needle", "page 26", 0},
      {"no phrase", 27, "", "page 27", 0},
      {"first page", 1, "page", "page 1", 1},
      {"last page", 40, "page 40", "page 40", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = preview_page(dir / "long.pdf", c.page, c.phrase);
    EXPECT_EQ(page_count_of(out), 1);
    // The newline is part of the comparison: without it, "page 1" would also accept page 10 or
    // page 19.
    EXPECT_EQ(text_of_only_page(out, dir).rfind(c.text + "\n", 0), 0u);
    EXPECT_EQ(counts_per_page(out), (std::vector<std::size_t>{c.highlights}));
  }
}

TEST(preview_page, refuses_pages_the_document_lacks) {
  temp_dir dir;
  make_pdf(dir / "three.pdf", {"one", "two", "three"});
  // The document has three pages, so 0 and 4 lie just outside its range. The check has to be made
  // on the full 64 bits, before any narrowing: 2^32 + 1 cut to 32 bits is 1, a page that exists.
  const std::int64_t pages[] = {
      0,
      -1,
      4,
      1000,
      std::int64_t{1} << 32,        // would wrap to page 0 when narrowed to 32 bits
      (std::int64_t{1} << 32) + 1,  // would wrap to page 1
      std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::int64_t>::min(),
  };
  for (const std::int64_t page : pages) {
    SCOPED_TRACE(page);
    // "one" stands on page 1, so a number wrapped to 1 would come back as a good preview with a
    // highlight instead of throwing. The error is also a type of its own, apart from the
    // pdf::error of unreadable files.
    EXPECT_THROW(preview_page(dir / "three.pdf", page, "one"), page_out_of_range);
  }
}

TEST(preview_page, files_that_are_no_pdf_fail) {
  temp_dir dir;
  testing::write_file(dir / "text.pdf", "not a document");
  EXPECT_THROW(preview_page(dir / "missing.pdf", 1, ""), pdf::error);
  EXPECT_THROW(preview_page(dir / "text.pdf", 1, ""), pdf::error);
}

// Builds the body of a stream object without its number, which follows from its position in the
// list given to pdf_of_objects. /Length counts the content only, not the line break before
// endstream: "/A Do" gives 5.
std::string stream_object(const std::string& dictionary, const std::string& content) {
  return "<< " + dictionary + " /Length " + std::to_string(content.size()) + " >>\nstream\n" +
         content + "\nendstream";
}

TEST(preview_page, drawings_that_draw_themselves_end) {
  // Objects 1 to 3 are the catalog, the page tree and the page; the page names its resources
  // in object 4 and draws with object 5.
  const std::string head[] = {"<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                              "/Resources 4 0 R /Contents 5 0 R >>"};
  const struct {
    const char* name;
    // The position sets the object number, entry i being object 4 + i: first the page's resources,
    // then its content, then from 6 on whatever these refer to. Inserting an entry shifts the
    // numbers that the strings refer to.
    std::vector<std::string> rest;  // objects 4 onward
  } cases[] = {
      {"a form that draws itself through its own resources",
       {"<< /XObject << /Fm 6 0 R >> >>", stream_object("", "q /Fm Do Q"),
        stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources 4 0 R",
                      "0 0 5 5 re f /Fm Do")}},
      {"a form without resources that draws itself through the page's",
       {"<< /XObject << /Fm 6 0 R >> >>", stream_object("", "/Fm Do /Fm Do"),
        stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "/Fm Do /Fm Do /Fm Do")}},
      {"two forms that draw each other",
       {"<< /XObject << /A 6 0 R >> >>", stream_object("", "/A Do"),
        stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10] "
                      "/Resources << /XObject << /B 7 0 R >> >>",
                      "/B Do"),
        stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10] "
                      "/Resources << /XObject << /A 6 0 R >> >>",
                      "/A Do")}},
      {"a Type 3 font whose glyph writes with the font",
       {"<< /Font << /T3 6 0 R >> >>", stream_object("", "BT /T3 12 Tf 10 10 Td (a) Tj ET"),
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] "
        "/FontMatrix [0.001 0 0 0.001 0 0] /FirstChar 97 /LastChar 97 /Widths [1000] "
        "/Encoding << /Differences [97 /a] >> /CharProcs << /a 7 0 R >> /Resources 4 0 R >>",
        stream_object("", "1000 0 d0 BT /T3 12 Tf (a) Tj ET 0 0 500 500 re f")}},
      {"a tiling pattern that paints with itself",
       {"<< /Pattern << /P 6 0 R >> >>", stream_object("", "/Pattern cs /P scn 0 0 100 100 re f"),
        stream_object("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 "
                      "/YStep 10 /Resources 4 0 R",
                      "/Pattern cs /P scn 0 0 5 5 re f")}},
  };
  // A form that draws ten forms, each of which draws the first again.
  std::vector<std::string> branching = {"<< /XObject << /A 6 0 R >> >>",
                                        stream_object("", "/A Do")};
  std::string names;
  std::string drawing;
  // Builds the resources and the content of form A, object 6. Its ten forms B0 to B9 are objects 7
  // to 16, so the first name reads "/B0 7 0 R".
  for (int i = 0; i < 10; ++i) {
    names += "/B" + std::to_string(i) + " " + std::to_string(7 + i) + " 0 R ";
    drawing += "/B" + std::to_string(i) + " Do ";
  }
  branching.push_back(
      stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << " +
                        names + ">> >>",
                    drawing));
  // These become objects 7 to 16 and must be added right after form A. Each draws A, which draws
  // all ten again, so every round multiplies the work by ten: six rounds are already a million
  // drawings. Stopping only at a certain depth could therefore still take far too long.
  for (int i = 0; i < 10; ++i) {
    branching.push_back(stream_object(
        "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /A 6 0 R >> "
        ">>",
        "/A Do"));
  }
  temp_dir dir;
  // Copied into a vector because the array cannot grow; the element type is an unnamed struct, so
  // it is left to deduction.
  auto all_cases = std::vector(std::begin(cases), std::end(cases));
  all_cases.push_back({"forms that draw each other many times over", branching});
  for (const auto& c : all_cases) {
    SCOPED_TRACE(c.name);
    // The list starts afresh for each case with objects 1 to 3, so that the case's own entries
    // begin at 4.
    std::vector<std::string> objects(std::begin(head), std::end(head));
    objects.insert(objects.end(), c.rest.begin(), c.rest.end());
    testing::write_file(dir / "drawing.pdf", testing::pdf_of_objects(objects));
    // Coming back from this call is the main thing tested: endless drawing would hang or exhaust
    // the stack. The page must still be delivered.
    const std::string preview = preview_page(dir / "drawing.pdf", 1, "");
    EXPECT_EQ(page_count_of(preview), 1);
  }
}

TEST(preview_page, highlights_right_to_left_text_of_a_real_file) {
  // This producer draws each line in visual order; the phrase is typed as it is read.
  const std::filesystem::path file = VELMORA_FIXTURES_DIR "/hebrew/word365-lab-exercise.pdf";
  const std::string out = preview_page(file, 1, "הפקולטה לפיסיקה");
  EXPECT_EQ(page_count_of(out), 1);
  EXPECT_GE(highlight_rects(out).at(0).size(), 1u);
  // The letters in drawing order are no words of the page.
  EXPECT_EQ(highlight_rects(preview_page(file, 1, "הקיסיפל הטלוקפה")).at(0).size(), 0u);
}

// The width of each highlight of each page.
std::vector<std::vector<float>> widths_per_page(const std::string& pdf) {
  std::vector<std::vector<float>> widths;
  for (const auto& page : highlight_rects(pdf)) {
    // The row is added before the page's rectangles are looked at, so a page without highlights
    // keeps an empty row and later pages keep their index.
    auto& row = widths.emplace_back();
    for (const auto& r : page) row.push_back(r.x1 - r.x0);
  }
  return widths;
}

TEST(highlight_terms, covers_each_word_in_the_form_the_search_found) {
  temp_dir dir;
  make_pdf(dir / "a.pdf", {"indexing files\nthe index", "an indexer", "reindex nothing"});
  // The flag selects how the word is matched: false finds it in its forms, by its search key, and
  // true only as written. On the first page the one finds "indexing" and "index", the other
  // "index" alone.
  const std::vector<words::search_term> word = {{{text::search_key("index")}, false}};
  const std::vector<words::search_term> as_written = {{{"index"}, true}};
  const auto forms = widths_per_page(highlighted_document(dir / "a.pdf", "", word));
  ASSERT_EQ(forms.size(), 3u);
  EXPECT_EQ(forms[0].size(), 2u) << "indexing and index";
  EXPECT_EQ(forms[1].size(), 1u) << "indexer";
  EXPECT_EQ(forms[2].size(), 0u) << "no word inside a word";
  EXPECT_EQ(counts_per_page(highlighted_document(dir / "a.pdf", "", as_written)),
            (std::vector<std::size_t>{1, 0, 0}));
  // The substring search of a phrase marks "index" inside "indexing"; the word covers it whole.
  const auto substring = widths_per_page(highlighted_document(dir / "a.pdf", "index"));
  // Both first rectangles lie on "indexing": one covers its eight letters, the other the five of
  // "index". With letters of equal width the ratio would be 8/5 = 1.6; 1.3 leaves room for the
  // narrow ones.
  EXPECT_GT(forms[0][0], substring[0][0] * 1.3f);
  // A phrase and terms together: both marked.
  EXPECT_EQ(counts_per_page(highlighted_document(dir / "a.pdf", "files", word)),
            (std::vector<std::size_t>{3, 1, 0}));
}

TEST(highlight_terms, covers_a_prefixed_hebrew_word_whole_in_the_preview) {
  temp_dir dir;
  testing::glyph_run run;
  // In reading order: the word with its prefix, another word, then the bare word. Only the first
  // and the last should be marked.
  run.text = "\u05d4\u05d1\u05d9\u05ea \u05d2\u05d3\u05d5\u05dc \u05d1\u05d9\u05ea";
  run.x = 500;
  run.order = testing::glyph_run::drawing::right_to_left;
  testing::make_glyph_pdf(dir / "h.pdf", {{run}});
  const std::vector<words::search_term> bayit = {{{"\u05d1\u05d9\u05ea"}, false}};
  const auto forms = widths_per_page(preview_page(dir / "h.pdf", 1, "", bayit));
  ASSERT_EQ(forms.size(), 1u);
  ASSERT_EQ(forms[0].size(), 2u) << "the house and a house";
  const auto phrase = widths_per_page(preview_page(dir / "h.pdf", 1, "\u05d1\u05d9\u05ea"));
  ASSERT_EQ(phrase[0].size(), 2u);
  // The widest rectangle of each result is the one on the prefixed word, so the check does not
  // depend on the order of the hits. Four letters against three give about 1.33, and 1.2 allows
  // for differing letter widths.
  EXPECT_GT(*std::max_element(forms[0].begin(), forms[0].end()),
            *std::max_element(phrase[0].begin(), phrase[0].end()) * 1.2f)
      << "the article is covered too";
}

// The index leaves accents out of its words: so does the highlight of an English page, for a
// phrase as for a search's words, and the phrase still passes over a hyphen at a line's end.
TEST(highlight_phrase, folds_accents_on_an_english_page_as_the_index_does) {
  temp_dir dir;
  testing::glyph_run accented;
  accented.text = "a na\u00efve view, NA\u00cfVE too";
  testing::glyph_run plain;
  plain.text = "a naive view";
  testing::glyph_run broken;
  broken.text = "the caf\u00e9 em-";
  // A copy of the first line's run, so that only the text and the height differ: together they
  // form the third page, where "em-" ends one line and "ployer" begins the next.
  testing::glyph_run rest = broken;
  rest.text = "ployer said";
  rest.y = 90;
  testing::make_glyph_pdf(dir / "a.pdf", {{accented}, {plain}, {broken, rest}});
  struct case_t {
    const char* name;
    std::string phrase;
    // Differs from `hits` where a word is broken: "employer" is one hit but two rectangles, one on
    // each line. "cafe em" stops before the hyphen and needs just one.
    std::vector<std::size_t> rectangles;  // on each page
    std::size_t hits;
  };
  const case_t cases[] = {
      {"the letters without their accents", "naive", {2, 1, 0}, 3},
      {"the accents typed", "na\u00efve", {2, 1, 0}, 3},
      {"capitals", "NAIVE", {2, 1, 0}, 3},
      {"a hyphen at a line's end on an accented page", "employer", {0, 0, 2}, 1},
      {"an accent on the page", "cafe em", {0, 0, 1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(counts_per_page(highlighted_document(dir / "a.pdf", c.phrase)), c.rectangles);
    EXPECT_EQ(find_hits(dir / "a.pdf", c.phrase, {}, 100).size(), c.hits);
  }
  // The words of a search, folded as the index folds them.
  const std::vector<words::search_term> naive = {{{text::search_key("naive")}, false}};
  EXPECT_EQ(counts_per_page(highlighted_document(dir / "a.pdf", "", naive)),
            (std::vector<std::size_t>{2, 1, 0}));
  const std::vector<words::search_term> employer = {{{text::search_key("employer")}, false}};
  // A preview holds a single page, so the expected vector has one entry although page 3 was asked
  // for.
  EXPECT_EQ(counts_per_page(preview_page(dir / "a.pdf", 3, "", employer)),
            (std::vector<std::size_t>{2}))
      << "the word broken at the line's end, one rectangle on each line";
}

TEST(document_delivery, many_requests_at_once_each_get_their_own_answer) {
  temp_dir dir;
  make_pdf(dir / "long.pdf", numbered_pages(30));
  // Both vectors get their full size before a thread starts, and thread i writes only element i.
  // So they need no lock, and no element moves while another thread writes.
  std::vector<std::vector<std::size_t>> whole(8);
  std::vector<std::size_t> previews(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < 8; ++i) {
    // `i` is captured by value because the loop changes it while the threads run; the rest is
    // shared by reference and outlives them, as they are joined below.
    threads.emplace_back([&, i] {
      whole[i] = counts_per_page(highlighted_document(dir / "long.pdf", "needle"));
      previews[i] = highlight_rects(preview_page(dir / "long.pdf", 3, "needle")).at(0).size();
    });
  }
  // The results may be read only after every thread has ended; the comparisons then run on the
  // test's own thread.
  for (auto& t : threads) t.join();
  std::vector<std::size_t> expected(30, 0);
  // Indexes 2 and 26 are pages 3 and 27, the two that numbered_pages gives the needle.
  expected[2] = 2;
  expected[26] = 2;
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(whole[i], expected);
    EXPECT_EQ(previews[i], 2u);
  }
}

}  // namespace
}  // namespace velmora::documents

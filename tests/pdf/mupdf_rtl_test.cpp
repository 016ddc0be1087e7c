// Right-to-left text through MuPDF: generated PDFs whose glyphs are drawn the ways real producers
// draw Hebrew and Arabic (visual order, reading order without space glyphs, lines in pieces),
// the English pages that must come out exactly as MuPDF gives them, and the real files.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pdf/mupdf.hpp"
#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"

namespace velmora::pdf {
namespace {

using testing::glyph_run;
using testing::temp_dir;
using drawing = glyph_run::drawing;

constexpr float right_margin = 500;

// Runs that make one line of pieces: `texts` in reading order from the right margin leftwards,
// each with its own drawing direction, a third of an em apart.
std::vector<glyph_run> pieces_of_line(const std::vector<std::pair<std::string, drawing>>& texts,
                                      float y) {
  std::vector<glyph_run> runs;
  float right = right_margin;
  for (const auto& [text, order] : texts) {
    glyph_run run{.text = text, .y = y, .order = order};
    const float width = testing::run_width(run);
    run.x = order == drawing::right_to_left ? right : right - width;
    runs.push_back(run);
    right -= width + run.size / 3;
  }
  return runs;
}

// The test document: one page per way of drawing.
std::vector<std::vector<glyph_run>> rtl_pages() {
  const auto visual = [](std::string text, float y) {
    return glyph_run{.text = std::move(text), .x = 300, .y = y};
  };
  const auto reading = [](std::string text, float y) {
    return glyph_run{.text = std::move(text),
                     .x = right_margin,
                     .y = y,
                     .order = drawing::right_to_left,
                     .space_glyphs = false};
  };
  std::vector<glyph_run> pieces = pieces_of_line({{"קבצי", drawing::right_to_left},
                                                  {"PDF", drawing::left_to_right},
                                                  {"הבאים", drawing::right_to_left}},
                                                 60);
  // The first word of a line, then a line below, then the rest of the first line.
  pieces.push_back(
      glyph_run{.text = "שלום", .x = right_margin, .y = 120, .order = drawing::right_to_left});
  pieces.push_back(
      glyph_run{.text = "שורה אחרת", .x = right_margin, .y = 150, .order = drawing::right_to_left});
  const float first_word = testing::run_width(pieces[pieces.size() - 2]);
  pieces.push_back(glyph_run{.text = "עולם",
                             .x = right_margin - first_word - 4,
                             .y = 120,
                             .order = drawing::right_to_left});
  glyph_run visual_no_spaces = visual("תינבתל הקידב רפס", 90);
  visual_no_spaces.space_glyphs = false;
  // Reading order, the number drawn from its left, as a typesetter does.
  std::vector<glyph_run> mixed = {visual("לקש 1.5 ריחמה", 60), visual("רקובב 17/2/2022 דלונ", 90),
                                  visual("םיאבה PDF יצבק", 120)};
  for (auto run : pieces_of_line({{"היה", drawing::right_to_left},
                                  {"2022", drawing::left_to_right},
                                  {"בשנת", drawing::right_to_left}},
                                 150))
    mixed.push_back(run);
  return {
      // 0: visual order with space glyphs (office suites, Typst)
      {visual("םלוע םולש", 60), visual("םימי 2022 תנשב", 90)},
      // 1: reading order without space glyphs (LuaTeX); visual order without them (XeLaTeX)
      {reading("ספר בדיקה לתבנית", 60), visual_no_spaces},
      // 2: numbers and Latin words inside Hebrew lines
      mixed,
      // 3: lines that MuPDF finds in pieces
      pieces,
      // 4: Arabic, isolated letter forms
      {glyph_run{
           .text = "مرحبا بالعالم", .x = right_margin, .y = 60, .order = drawing::right_to_left},
       visual("ملاعلاب ابحرم", 90)},
      // 5: English only, in the same font
      {glyph_run{.text = "Hello world, plain text.", .y = 60},
       glyph_run{.text = "Second line: 1.5 and 17/2/2022 (dates)", .y = 90}},
      // 6: a Hebrew word followed by pieces without Hebrew letters, as LuaTeX draws a version
      pieces_of_line({{"גרסה", drawing::right_to_left},
                      {"CLS", drawing::left_to_right},
                      {":", drawing::left_to_right},
                      {"V7.0.6", drawing::left_to_right}},
                     60),
  };
}

using testing::lines_of;

class rtl_pdf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new temp_dir;
    layout = new testing::glyph_layout(testing::make_glyph_pdf(file(), rtl_pages()));
  }
  static void TearDownTestSuite() {
    delete layout;
    delete folder;
  }
  static std::filesystem::path file() { return *folder / "rtl.pdf"; }

  static temp_dir* folder;
  static testing::glyph_layout* layout;
  context ctx;
  document doc = ctx.open_pdf(file());
};
temp_dir* rtl_pdf::folder = nullptr;
testing::glyph_layout* rtl_pdf::layout = nullptr;

TEST_F(rtl_pdf, the_pages_hold_the_producers_faults) {
  // What MuPDF itself makes of the pages, so that the reading-order tests test something.
  EXPECT_EQ(testing::stext_lines(file(), 0).front(), "םלוע םולש");
  EXPECT_EQ(testing::stext_lines(file(), 1).front(), "ספרבדיקהלתבנית");
  // The line of three pieces and the line interrupted by another are both split.
  EXPECT_GE(testing::stext_lines(file(), 3).size(), 5u);
  EXPECT_GE(testing::stext_lines(file(), 6).size(), 3u);
}

TEST_F(rtl_pdf, extract_text_gives_reading_order) {
  struct case_t {
    const char* name;
    int page;
    std::vector<std::string> expected;
  };
  const case_t cases[] = {
      {"visual order with space glyphs", 0, {"שלום עולם", "בשנת 2022 ימים"}},
      {"without space glyphs", 1, {"ספר בדיקה לתבנית", "ספר בדיקה לתבנית"}},
      {"numbers and Latin words inside",
       2,
       {"המחיר 1.5 שקל", "נולד 17/2/2022 בבוקר", "קבצי PDF הבאים", "היה 2022 בשנת"}},
      {"pieces joined", 3, {"קבצי PDF הבאים", "שלום עולם", "שורה אחרת"}},
      {"Arabic", 4, {"مرحبا بالعالم", "مرحبا بالعالم"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = doc.load_page(c.page).extract_text();
    EXPECT_EQ(lines_of(text), c.expected) << text;
  }
}

TEST_F(rtl_pdf, an_english_page_reads_and_searches_as_mupdf_does) {
  const page english = doc.load_page(5);
  const std::string plain = english.extract_plain_text();
  EXPECT_EQ(english.extract_text(), plain);
  EXPECT_NE(plain.find("Hello world, plain text."), std::string::npos) << plain;
  for (const char* needle :
       {"world", "PLAIN text", "1.5", "17/2/2022", "line:  1.5", "zebra", " "}) {
    SCOPED_TRACE(needle);
    const auto ours = english.search(needle);
    const auto theirs = english.search_plain(needle);
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t h = 0; h < ours.size(); ++h) {
      ASSERT_EQ(ours[h].size(), theirs[h].size());
      for (std::size_t q = 0; q < ours[h].size(); ++q) {
        EXPECT_EQ(ours[h][q].ul.x, theirs[h][q].ul.x);
        EXPECT_EQ(ours[h][q].ul.y, theirs[h][q].ul.y);
        EXPECT_EQ(ours[h][q].lr.x, theirs[h][q].lr.x);
        EXPECT_EQ(ours[h][q].lr.y, theirs[h][q].lr.y);
      }
    }
  }
}

TEST_F(rtl_pdf, search_finds_a_phrase_typed_in_reading_order_over_its_glyphs) {
  struct case_t {
    const char* name;
    int page;
    std::string needle;
    std::size_t hits;
    // The run whose characters [first, last] the first hit covers, and how many pieces it has.
    std::size_t run, first, last;
    std::size_t pieces;
  };
  const case_t cases[] = {
      {"visual order", 0, "שלום עולם", 1, 0, 0, 8, 1},
      {"one word of a visual line", 0, "עולם", 1, 0, 0, 3, 1},
      {"without space glyphs", 1, "בדיקה לתבנית", 2, 0, 4, 15, 1},
      {"letter case and punctuation", 1, "ספר, בדיקה", 2, 0, 0, 8, 1},
      {"with a number", 2, "המחיר 1.5", 1, 0, 4, 12, 1},
      {"Arabic", 4, "بالعالم", 2, 0, 6, 12, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hits = doc.load_page(c.page).search(c.needle);
    ASSERT_EQ(hits.size(), c.hits);
    const auto& spans = layout->at(static_cast<std::size_t>(c.page)).at(c.run);
    float left = spans.at(c.first).x0, right = spans.at(c.first).x1;
    for (std::size_t i = c.first; i <= c.last; ++i) {
      left = std::min(left, spans.at(i).x0);
      right = std::max(right, spans.at(i).x1);
    }
    float found_left = 1e9f, found_right = -1e9f;
    for (const auto& q : hits[0]) {
      found_left = std::min({found_left, q.ul.x, q.ll.x, q.ur.x, q.lr.x});
      found_right = std::max({found_right, q.ul.x, q.ll.x, q.ur.x, q.lr.x});
    }
    EXPECT_EQ(hits[0].size(), c.pieces);
    // The glyph boxes come from the font's advances: allow a point either side.
    EXPECT_NEAR(found_left, left, 1.0f);
    EXPECT_NEAR(found_right, right, 1.0f);
    const float baseline = rtl_pages()[static_cast<std::size_t>(c.page)][c.run].y;
    for (const auto& q : hits[0]) {
      EXPECT_LT(q.ul.y, baseline);
      EXPECT_GE(q.ll.y, baseline);
    }
  }
}

TEST_F(rtl_pdf, a_hit_over_a_line_in_pieces_covers_each_piece) {
  // "PDF הבאים": the Latin piece and the Hebrew piece to its left touch only across a gap.
  const auto hits = doc.load_page(3).search("PDF הבאים");
  ASSERT_EQ(hits.size(), 1u);
  const auto& runs = layout->at(3);
  const float left = runs.at(2).back().x0;   // the last letter of "הבאים", leftmost
  const float right = runs.at(1).back().x1;  // the "F" of "PDF"
  float found_left = 1e9f, found_right = -1e9f;
  for (const auto& q : hits[0]) {
    found_left = std::min({found_left, q.ul.x, q.ll.x, q.ur.x, q.lr.x});
    found_right = std::max({found_right, q.ul.x, q.ll.x, q.ur.x, q.lr.x});
  }
  EXPECT_NEAR(found_left, left, 1.0f);
  EXPECT_NEAR(found_right, right, 1.0f);
  // "קבצי" is not covered.
  for (const auto& q : hits[0]) EXPECT_LT(std::max(q.ur.x, q.lr.x), runs.at(0).back().x0 + 1.0f);
}

TEST_F(rtl_pdf, pieces_without_hebrew_letters_join_their_line) {
  // Which side the colon belongs to is for the bidirectional rules; that it all is one line is not.
  const auto lines = lines_of(doc.load_page(6).extract_text());
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("גרסה ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("CLS"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("V7.0.6"), std::string::npos) << lines[0];
}

// Lines of the real files whose reading depends on the direction of the whole line.
TEST(real_hebrew_lines, mixed_lines_read_from_the_right) {
  struct case_t {
    const char* file;
    int page;
    std::string line;
  };
  const case_t cases[] = {
      // More Latin letters than Hebrew ones, in a numbered Hebrew list item.
      {"word365-lab-exercise.pdf", 1, "1. פתחו section חדש בשם inductance"},
      {"xelatex-calculus-summary.pdf", 0, "חדו\"א 1ב למדמ״ח ת״א— סיכום לפי אביב צנזור"},
  };
  context ctx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text =
        ctx.open_pdf(std::filesystem::path(VELMORA_FIXTURES_DIR "/hebrew") / c.file)
            .load_page(c.page)
            .extract_text();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
}

TEST(real_hebrew_lines, a_version_number_stays_on_its_line) {
  // "גרסת CLS: V7.0.6-2026-01-02" on the title page: MuPDF puts the pieces on three lines.
  context ctx;
  const std::string text = ctx.open_pdf(VELMORA_FIXTURES_DIR "/hebrew/lualatex-book-example.pdf")
                               .load_page(0)
                               .extract_text();
  const auto lines = lines_of(text);
  const auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("גרסת") != std::string::npos;
  });
  ASSERT_NE(line, lines.end()) << text;
  EXPECT_NE(line->find("CLS"), std::string::npos) << text;
  EXPECT_NE(line->find("V7.0.6"), std::string::npos) << text;
}

// Real English documents: their text and searches must not change at all.
TEST(mupdf_english, real_pages_extract_and_search_exactly_as_mupdf) {
  struct case_t {
    std::filesystem::path file;
    std::vector<int> pages;
  };
  std::vector<case_t> cases = {
      {VELMORA_FIXTURES_DIR "/hebrew/typst-manual.pdf", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  const std::filesystem::path debian_doc =
      "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf";
  if (std::filesystem::exists(debian_doc)) cases.push_back({debian_doc, {0, 1, 2, 3, 4}});
  context ctx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    const document doc = ctx.open_pdf(c.file);
    for (const int index : c.pages) {
      SCOPED_TRACE(index);
      const page p = doc.load_page(index);
      const std::string plain = p.extract_plain_text();
      EXPECT_EQ(p.extract_text(), plain);
      for (const char* needle : {"the", "of the", "MIME type", "e"}) {
        const auto ours = p.search(needle);
        const auto theirs = p.search_plain(needle);
        ASSERT_EQ(ours.size(), theirs.size()) << needle;
        for (std::size_t h = 0; h < ours.size(); ++h) {
          ASSERT_EQ(ours[h].size(), theirs[h].size()) << needle;
          for (std::size_t q = 0; q < ours[h].size(); ++q) {
            EXPECT_EQ(ours[h][q].ul.x, theirs[h][q].ul.x);
            EXPECT_EQ(ours[h][q].lr.y, theirs[h][q].lr.y);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmora::pdf

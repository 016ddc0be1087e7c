// Reading order and phrase finding over pages built here glyph by glyph, no PDF involved: each
// case draws a line the way some producer does (visual order or reading order, with or without
// space glyphs, in pieces) and checks what a reader of the line sees.

#include "text/reading_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "text/character_properties.hpp"
#include "text/phrase_match.hpp"
#include "text/utf8.hpp"

namespace velmora::text {
namespace {

constexpr float font_size = 10;
constexpr float letter_width = 5;  // half an em
constexpr float space_width = 3;   // the advance of a space glyph
constexpr float word_gap = 3.4f;   // about a third of an em, where no space glyph is drawn

bool is_mark(char32_t c) {
  return (c >= 0x0591 && c <= 0x05C7 && c != 0x05BE && c != 0x05C0 && c != 0x05C3 && c != 0x05C6) ||
         (c >= 0x064B && c <= 0x065F) || c == 0x0670;
}

bool is_hebrew_or_arabic(char32_t c) { return c >= 0x0590 && c <= 0x06FF; }

// One visual line, drawn as a producer would.
struct drawn_line {
  // The line as it appears from left to right (marks written after their base letter). A '|'
  // cuts the line into pieces that the page holds as separate lines, as MuPDF splits them.
  std::string visual;
  float y = 100;  // baseline
  // True: glyphs (and pieces) are drawn from right to left, as in reading order; in a line of
  // pieces, those without Hebrew or Arabic letters from their left.
  bool drawn_right_to_left = false;
  // False: a space draws nothing and leaves a gap of about a third of an em.
  bool space_glyphs = true;
  // Extra room between the letters of a word (kerning, letter spacing), in points.
  float letter_gap = 0;
  // True: every piece in a block of its own.
  bool pieces_in_blocks = false;
};

// A glyph as placed, for checking what a found rectangle covers.
struct placed {
  char32_t c;
  float x0, x1, y;
};

struct built_page {
  text_page page;
  std::vector<std::vector<placed>> lines;  // per drawn line, left to right
};

quad box_of(float x0, float x1, float y) {
  return {{x0, y - 8}, {x1, y - 8}, {x0, y + 2}, {x1, y + 2}};
}

built_page build(const std::vector<drawn_line>& drawn) {
  built_page out;
  for (const auto& line_drawn : drawn) {
    // Clusters (a letter and its marks) of each piece, left to right.
    std::vector<std::vector<std::vector<glyph>>> pieces(1);
    auto& visual_line = out.lines.emplace_back();
    float x = 50;
    for (const char32_t c : decode_utf8_lenient(line_drawn.visual)) {
      if (c == U'|') {
        pieces.emplace_back();
        continue;
      }
      auto& clusters = pieces.back();
      if (is_mark(c) && !clusters.empty()) {
        const quad base = clusters.back().front().box;
        clusters.back().push_back({c, box_of(base.ul.x, base.ur.x, line_drawn.y), font_size});
        visual_line.push_back({c, base.ul.x, base.ur.x, line_drawn.y});
        continue;
      }
      if (c == U' ' && !line_drawn.space_glyphs) {
        x += word_gap;
        continue;
      }
      const float width = c == U' ' ? space_width : letter_width;
      clusters.push_back({{c, box_of(x, x + width, line_drawn.y), font_size}});
      visual_line.push_back({c, x, x + width, line_drawn.y});
      x += width + (c == U' ' ? 0 : line_drawn.letter_gap);
    }
    if (line_drawn.drawn_right_to_left) {
      // Pieces from the right; within a piece, Hebrew and Arabic from the right too, but a
      // piece of Latin letters and numbers from its left, as a typesetter draws them.
      std::reverse(pieces.begin(), pieces.end());
      for (auto& p : pieces) {
        const bool rtl_piece = std::any_of(p.begin(), p.end(), [](const auto& cluster) {
          return is_hebrew_or_arabic(cluster.front().c);
        });
        if (rtl_piece || pieces.size() == 1) std::reverse(p.begin(), p.end());
      }
    }
    for (const auto& clusters : pieces) {
      if (line_drawn.pieces_in_blocks || out.page.blocks.empty() || &clusters == &pieces.front())
        out.page.blocks.emplace_back();
      auto& line = out.page.blocks.back().lines.emplace_back();
      for (const auto& cluster : clusters)
        for (const auto& g : cluster) line.glyphs.push_back(g);
    }
  }
  return out;
}

using testing::lines_of;

TEST(reading_order, visual_lines_come_out_in_reading_order) {
  struct case_t {
    const char* name;
    std::vector<drawn_line> page;
    std::vector<std::string> expected;
  };
  const case_t cases[] = {
      {"Hebrew words in visual order", {{"םלוע םולש"}}, {"שלום עולם"}},
      {"drawn from right to left",
       {{.visual = "םלוע םולש", .drawn_right_to_left = true}},
       {"שלום עולם"}},
      {"drawn from right to left without space glyphs",
       {{.visual = "הפי םלוע םולש", .drawn_right_to_left = true, .space_glyphs = false}},
       {"שלום עולם יפה"}},
      {"visual order without space glyphs",
       {{.visual = "הפי םלוע םולש", .space_glyphs = false}},
       {"שלום עולם יפה"}},
      {"letter spacing is no word gap",
       {{.visual = "םלוע םולש",
         .drawn_right_to_left = true,
         .space_glyphs = false,
         .letter_gap = 0.6f}},
       {"שלום עולם"}},
      {"a year inside", {{"םימי 2022 תנשב"}}, {"בשנת 2022 ימים"}},
      {"a year inside, no space glyphs",
       {{.visual = "םימי 2022 תנשב", .drawn_right_to_left = true, .space_glyphs = false}},
       {"בשנת 2022 ימים"}},
      {"a decimal number inside", {{"לקש 1.5 ריחמה"}}, {"המחיר 1.5 שקל"}},
      {"a date inside", {{"רקובב 17/2/2022 דלונ"}}, {"נולד 17/2/2022 בבוקר"}},
      {"a number ending the sentence", {{"1.5 אוה ריחמה"}}, {"המחיר הוא 1.5"}},
      {"a Latin word inside", {{"םיאבה PDF יצבק"}}, {"קבצי PDF הבאים"}},
      // More Latin letters than Hebrew ones, yet the line begins and ends in Hebrew: it reads
      // from the right.
      {"two Latin words inside", {{"דומעב PDF Reference תא האר"}}, {"ראה את PDF Reference בעמוד"}},
      {"an English sentence with one Hebrew word", {{"see םולש here"}}, {"see שלום here"}},
      {"pieces of one line are joined",
       {{.visual = "םיאבה |PDF |יצבק", .drawn_right_to_left = true}},
       {"קבצי PDF הבאים"}},
      {"pieces without space glyphs are joined",
       {{.visual = "םיאבה |PDF |יצבק", .drawn_right_to_left = true, .space_glyphs = false}},
       {"קבצי PDF הבאים"}},
      {"a number piece after a Hebrew piece is joined",
       {{.visual = "2022 |הנשב", .drawn_right_to_left = true}},
       {"בשנה 2022"}},
      {"a Latin piece after a Hebrew piece is joined",
       {{.visual = "PDF |ץבוק", .drawn_right_to_left = true}},
       {"קובץ PDF"}},
      {"a number piece a word gap after a Hebrew piece is joined",
       {{.visual = "2022 |הנשב", .drawn_right_to_left = true, .space_glyphs = false}},
       {"בשנה 2022"}},
      {"Latin pieces a word gap after a Hebrew piece are joined",
       {{.visual = "V7 |CLS |הסרג", .drawn_right_to_left = true, .space_glyphs = false}},
       {"גרסה V7 CLS"}},
      {"pieces in blocks of their own are joined",
       {{.visual = "םיאבה |PDF |יצבק", .drawn_right_to_left = true, .pieces_in_blocks = true}},
       {"קבצי PDF הבאים"}},
      {"combining marks stay on their letters", {{"םוֹלשָׁ"}}, {"שָׁלוֹם"}},
      {"combining marks, drawn from right to left",
       {{.visual = "םוֹלשָׁ ךְרֶבָּ", .drawn_right_to_left = true, .space_glyphs = false}},
       {"בָּרֶךְ שָׁלוֹם"}},
      {"Arabic letters", {{"ملاعلاب ابحرم"}}, {"مرحبا بالعالم"}},
      {"Arabic without space glyphs",
       {{.visual = "ملاعلاب ابحرم", .drawn_right_to_left = true, .space_glyphs = false}},
       {"مرحبا بالعالم"}},
      {"lines keep their order from the top",
       {{.visual = "ןושאר", .y = 100}, {.visual = "ינש", .y = 120}},
       {"ראשון", "שני"}},
      {"an English line beside a Hebrew one stays as drawn",
       {{.visual = "םולש", .y = 100}, {.visual = "plain  text, as drawn", .y = 120}},
       {"שלום", "plain  text, as drawn"}},
      // Symbols whose class comes from Unicode's data since the class table is generated; the
      // earlier hand-kept table had them left to right, so text stored for such lines by earlier
      // versions reads otherwise. Emoji are neutrals: between Hebrew words they read right to
      // left with them, as a producer that lays out by Unicode's rules drew them.
      {"two emoji between Hebrew words", {{"םלוע 😁😀 םולש"}}, {"שלום 😀😁 עולם"}},
      // The mathematical partial differential is a neutral, as the plain one always was: both
      // read alike before a Latin letter at the end of a Hebrew line.
      {"a mathematical partial differential", {{"𝜕f תרזגנה"}}, {"הנגזרת f𝜕"}},
      {"a plain partial differential", {{"∂f תרזגנה"}}, {"הנגזרת f∂"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ordered_text text = reading_order(build(c.page).page);
    EXPECT_EQ(lines_of(text.utf8()), c.expected) << text.utf8();
  }
}

// A line whose marks have no advance, as shaping engines place them: each cluster is a letter
// and the marks drawn on it, the marks drawn from a point of their own (`mark_at`, in em from
// the letter's left edge: negative inside the letter to its left), a zero-width box there.
struct mark_cluster {
  char32_t letter;
  std::u32string marks;  // in drawing order
  float mark_at = 0;
};

enum class mark_drawing {
  marks_first_left_to_right,  // visual order, each letter's marks before it (Chromium, HarfBuzz)
  marks_after_right_to_left,  // reading order, each letter's marks after it (LuaTeX)
};

text_page mark_line(const std::vector<mark_cluster>& visual, mark_drawing drawing) {
  std::vector<std::vector<glyph>> clusters;
  float x = 50;
  for (const mark_cluster& c : visual) {
    const float width = c.letter == U' ' ? space_width : letter_width;
    const glyph letter{c.letter, box_of(x, x + width, 100), font_size, {x, 100}};
    std::vector<glyph> marks;
    const float at = x + c.mark_at * font_size;
    for (const char32_t m : c.marks)
      marks.push_back({m, box_of(at, at, 100), font_size, {at, 100}});
    auto& cluster = clusters.emplace_back();
    if (drawing == mark_drawing::marks_first_left_to_right) {
      cluster = marks;
      cluster.push_back(letter);
    } else {
      cluster.push_back(letter);
      cluster.insert(cluster.end(), marks.begin(), marks.end());
    }
    x += width;
  }
  if (drawing == mark_drawing::marks_after_right_to_left)
    std::reverse(clusters.begin(), clusters.end());
  text_page page;
  auto& line = page.blocks.emplace_back().lines.emplace_back();
  for (const auto& cluster : clusters)
    line.glyphs.insert(line.glyphs.end(), cluster.begin(), cluster.end());
  return page;
}

TEST(reading_order, marks_without_advance_stay_on_their_letters_in_canonical_order) {
  // "הַשָּׁמַיִם" drawn from left to right, as Chromium prints it: the marks of a letter before it,
  // from a point inside the letter to its left or on their boundary, the points of shin in an
  // order of the shaping engine's (dagesh before qamats).
  const std::vector<mark_cluster> heaven = {
      {U'ם', U""},
      {U'י', U"\u05B4", 0.03f},
      {U'מ', U"\u05B7", -0.07f},
      {U'ש', U"\u05BC\u05B8\u05C1", 0},
      {U'ה', U"\u05B7", 0.04f},
  };
  const std::string expected = "\u05D4\u05B7\u05E9\u05B8\u05BC\u05C1\u05DE\u05B7\u05D9\u05B4\u05DD";
  for (const mark_drawing drawing :
       {mark_drawing::marks_first_left_to_right, mark_drawing::marks_after_right_to_left}) {
    SCOPED_TRACE(static_cast<int>(drawing));
    EXPECT_EQ(lines_of(reading_order(mark_line(heaven, drawing)).utf8()),
              std::vector<std::string>{expected});
  }
  // A Latin accent without advance, drawn after its letter at its right edge, stays on it in a
  // Hebrew line.
  std::vector<mark_cluster> line = {{U'm', U""}, {U'e', U"\u0301", 0.5f}, {U' ', U""}};
  for (const char32_t c : std::u32string(U"םולש")) line.push_back({c, U""});
  EXPECT_EQ(
      lines_of(reading_order(mark_line(line, mark_drawing::marks_first_left_to_right)).utf8()),
      std::vector<std::string>{"שלום me\u0301"});
}

TEST(reading_order, a_page_without_right_to_left_text_keeps_every_character) {
  // As MuPDF gives it: drawing order, every line ended by '\n', every block by one more.
  text_page page = build({{.visual = "Hello  world"}, {.visual = "second (line)", .y = 120}}).page;
  page.blocks.push_back(build({{.visual = "next block 1.5", .y = 160}}).page.blocks.front());
  EXPECT_FALSE(holds_rtl(page));
  const ordered_text text = reading_order(page);
  EXPECT_EQ(text.utf8(), "Hello  world\n\nsecond (line)\n\nnext block 1.5\n\n");
  EXPECT_EQ(text.glyph_of.size(), text.text.size());
}

TEST(reading_order, every_character_knows_its_glyph) {
  const ordered_text text =
      reading_order(build({{.visual = "םימי 2022 תנשב", .space_glyphs = false}}).page);
  ASSERT_EQ(text.glyph_of.size(), text.text.size());
  ASSERT_EQ(text.line_of.size(), text.boxes.size());
  ASSERT_EQ(text.place_of.size(), text.boxes.size());
  for (std::size_t i = 0; i < text.text.size(); ++i) {
    SCOPED_TRACE(i);
    const char32_t c = text.text[i];
    if (c == U' ' || c == U'\n') {
      EXPECT_EQ(text.glyph_of[i], -1);  // inserted: no glyph drew it
    } else {
      ASSERT_GE(text.glyph_of[i], 0);
      ASSERT_LT(static_cast<std::size_t>(text.glyph_of[i]), text.boxes.size());
    }
  }
}

TEST(reading_order, recognises_right_to_left_characters) {
  for (const char32_t c : {U'א', U'ת', U'ب', U'\uFB1D', U'\uFE8F'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(is_rtl(c));
  }
  // Points and vowel marks are non-spacing marks, not right-to-left letters.
  for (const char32_t c : {U'a', U'1', U' ', U'.', U'\u00E9', U'\u0410', U'\u05B8'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(is_rtl(c));
  }
  EXPECT_TRUE(holds_rtl(std::string_view("abc שלום")));
  EXPECT_FALSE(holds_rtl(std::string_view("abc 123")));
}

// A page of four lines whose glyphs the phrase tests look for.
std::vector<drawn_line> phrase_page() {
  return {
      {.visual = "דומעב PDF file תא האר", .y = 100},
      {.visual = "םלוע ,םולש", .y = 120, .drawn_right_to_left = true, .space_glyphs = false},
      {.visual = "לקש 1.5 ריחמה", .y = 140},
      {.visual = "םולש בוש", .y = 160, .drawn_right_to_left = true},
      // A combining accent here is a glyph of its own, right of its letter.
      {.visual = "cafe\u0301 Résumé naive", .y = 180},
  };
}

// A stretch of one visual line that a found rectangle should cover: `covers` as it appears
// from left to right on line `line`.
struct covered_piece {
  int line;
  std::string covers;
};

TEST(find_phrase, rectangles_cover_the_glyphs_of_each_hit) {
  struct case_t {
    const char* name;
    std::string needle;
    std::vector<std::vector<covered_piece>> hits;
  };
  const case_t cases[] = {
      {"one Hebrew word", "עולם", {{{1, "םלוע"}}}},
      {"two words over a comma", "שלום עולם", {{{1, "םלוע ,םולש"}}}},
      {"punctuation in the needle", "שלום-עולם", {{{1, "םלוע ,םולש"}}}},
      {"Latin words, letter case ignored", "pdf FILE", {{{0, "PDF file"}}}},
      {"Hebrew and a number", "המחיר 1.5", {{{2, "1.5 ריחמה"}}}},
      {"across a direction change: two pieces", "את PDF", {{{0, "PDF"}, {0, "תא"}}}},
      {"two hits, in reading order", "שלום", {{{1, "םולש"}}, {{3, "םולש"}}}},
      {"an accent left out, covered with its letter", "CAFE", {{{4, "cafe\u0301"}}}},
      {"accented letters for their base letters", "resume", {{{4, "Résumé"}}}},
      {"accents typed where the text has none", "naïve", {{{4, "naive"}}}},
      {"a combining accent typed", "re\u0301sume\u0301", {{{4, "Résumé"}}}},
      {"no hit", "שלום עולם יפה", {}},
      {"words out of order", "עולם שלום", {}},
      {"no letter or digit", "-- ,", {}},
      {"empty", "", {}},
  };
  const built_page built = build(phrase_page());
  const ordered_text text = reading_order(built.page);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = find_phrase(text, c.needle);
    ASSERT_EQ(found.size(), c.hits.size()) << text.utf8();
    for (std::size_t h = 0; h < found.size(); ++h) {
      SCOPED_TRACE("hit " + std::to_string(h));
      ASSERT_EQ(found[h].size(), c.hits[h].size());
      for (std::size_t r = 0; r < found[h].size(); ++r) {
        const auto& rect = found[h][r];
        const auto& want = c.hits[h][r];
        const auto& line = built.lines[static_cast<std::size_t>(want.line)];
        // Where the covered stretch lies: find it in the line's glyphs, left to right.
        std::u32string visual;
        for (const auto& g : line) visual.push_back(g.c);
        const std::u32string covers = decode_utf8_lenient(want.covers);
        std::u32string letters;
        for (char32_t ch : covers)
          if (ch != U' ') letters.push_back(ch);
        std::u32string line_letters;
        std::vector<const placed*> letter_glyphs;
        for (const auto& g : line)
          if (g.c != U' ') {
            line_letters.push_back(g.c);
            letter_glyphs.push_back(&g);
          }
        const auto at = line_letters.find(letters);
        ASSERT_NE(at, std::u32string::npos);
        const float y = line.front().y;
        EXPECT_LE(rect.ul.y, y - 1);
        EXPECT_GE(rect.ll.y, y);
        const float left = std::min({rect.ul.x, rect.ll.x, rect.ur.x, rect.lr.x});
        const float right = std::max({rect.ul.x, rect.ll.x, rect.ur.x, rect.lr.x});
        // Every letter of the stretch lies inside, no other letter of the line does.
        for (std::size_t i = 0; i < letter_glyphs.size(); ++i) {
          const auto* g = letter_glyphs[i];
          const bool inside = i >= at && i < at + letters.size();
          const float middle = (g->x0 + g->x1) / 2;
          if (inside) {
            EXPECT_LE(left, g->x0 + 0.01f) << "letter " << i;
            EXPECT_GE(right, g->x1 - 0.01f) << "letter " << i;
          } else {
            EXPECT_FALSE(middle > left && middle < right) << "letter " << i << " covered";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmora::text

#pragma once
// The text of a page in reading order, made from the glyphs that MuPDF's structured text holds.
//
// MuPDF gives the characters of a line in the order the producer drew them. For left-to-right
// scripts that is the reading order; for Hebrew and Arabic it depends on the producer: many draw
// each line in visual order (the text then reads backwards), some in reading order but without
// space glyphs between words, and mixed lines may come as several pieces. This layer rebuilds the
// lines that hold right-to-left characters from the glyph positions:
//
//  - pieces of one visual line (same baseline, next to each other) become one line again;
//  - the glyphs of the line are put in visual order, left to right along the baseline, a
//    combining mark travelling with its base character;
//  - a space is inserted where two glyphs are a word gap apart and no space glyph lies between;
//  - the visual order is turned into reading order with the Unicode bidirectional algorithm's
//    rules for resolving levels and reordering (embedded numbers and Latin runs keep their
//    left-to-right order inside a right-to-left line).
//
// Lines without a right-to-left character keep MuPDF's order, and a page without any gives
// exactly MuPDF's plain text (the MuPDF layer does not even come here for such a page).
//
// Nothing here calls MuPDF: the layer copies the structured text into a `text_page` first.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/mupdf.hpp"

namespace velmora::reading {

// One character of a line as MuPDF placed it: its box (MuPDF's quad, from the font's advance
// and its ascent and descent), the font size, and its origin on the baseline. Pieces of one
// visual line are told by their baselines, so the origin must be given.
struct glyph {
  char32_t c = 0;
  mupdf::quad box{};
  float size = 0;
  mupdf::point origin{};
};

// One line as MuPDF found it: the glyphs in drawing order, along the baseline direction `dir`
// (a unit vector; (1, 0) for ordinary horizontal text).
struct text_line {
  mupdf::point dir{1, 0};
  std::vector<glyph> glyphs;
};

struct text_block {
  std::vector<text_line> lines;
};

struct text_page {
  std::vector<text_block> blocks;
};

// True for characters of right-to-left scripts (bidirectional class R or AL): Hebrew, Arabic,
// Syriac, Thaana, NKo and their presentation forms.
bool is_rtl(char32_t c);
// True when some glyph of the page, or some character of the UTF-8 text, is right-to-left.
bool holds_rtl(const text_page& page);
bool holds_rtl(std::string_view utf8);

// A page's text in reading order, with where each character came from.
struct ordered_text {
  // Lines end in '\n' and every block adds one more, as in MuPDF's plain text.
  std::u32string text;
  // For each character of `text`: the index of its glyph in `boxes`, or -1 for a character that
  // no glyph drew (an inserted space, a line or block end).
  std::vector<std::int32_t> glyph_of;
  // For each glyph: its box, the visual line it stands on, and its position in that line
  // counted from the left. Two glyphs of one line with neighbouring positions touch visually.
  std::vector<mupdf::quad> boxes;
  std::vector<std::int32_t> line_of;
  std::vector<std::int32_t> place_of;

  std::string utf8() const;
};

ordered_text reading_order(const text_page& page);

// Every occurrence of `needle` in `text`, as the rectangles to highlight: one per visually
// connected piece of a line that the occurrence covers, left to right, in the order found.
// Letter case is ignored, and between the words of the needle any run of spaces and punctuation
// in the needle matches any such run in the text (one or more characters), as the word search
// of the index does. A needle without any letter or digit finds nothing.
std::vector<std::vector<mupdf::quad>> find_phrase(const ordered_text& text,
                                                  std::string_view needle);

// The rectangles to highlight over the characters [from, to) of `text`: one per visually
// connected piece of a line, left to right, as find_phrase gives them for a hit.
std::vector<mupdf::quad> rectangles_of(const ordered_text& text, std::size_t from, std::size_t to);

}  // namespace velmora::reading

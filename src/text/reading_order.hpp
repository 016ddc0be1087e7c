#pragma once
// The text of a page in reading order, made from the glyphs that MuPDF's structured text holds.
//
// MuPDF gives the characters of a line in the order the producer drew them. For left-to-right
// scripts that is the reading order; for Hebrew and Arabic it depends on the producer: many draw
// each line in visual order (the text then reads backwards), some in reading order but without
// space glyphs between words, and mixed lines may come as several pieces. This layer rebuilds the
// lines that hold right-to-left characters from the glyph positions:
//
//  - pieces of one visual line (same baseline, next to each other) become one line again
//    (line_pieces.hpp);
//  - the glyphs of the line are put in visual order, left to right along the baseline, a
//    combining mark travelling with its base character, and a space is inserted where two
//    glyphs are a word gap apart and no space glyph lies between (line_assembly.hpp);
//  - the visual order is turned into reading order with the Unicode bidirectional algorithm's
//    rules for resolving levels and reordering (bidi_algorithm.hpp): embedded numbers and Latin
//    runs keep their left-to-right order inside a right-to-left line.
//
// Lines without a right-to-left character keep MuPDF's order, and a page without any gives
// exactly MuPDF's plain text (the MuPDF layer does not even come here for such a page).
//
// Nothing here calls MuPDF: the MuPDF layer copies the structured text into a `text_page` first.

#include <cstdint>
#include <string>
#include <vector>

#include "text/geometry.hpp"
#include "text/text_page.hpp"

namespace velmora::text {

// A page's text in reading order, with where each character came from.
struct ordered_text {
  // Lines end in '\n' and every block adds one more, as in MuPDF's plain text.
  std::u32string text;
  // For each character of `text`: the index of its glyph in `boxes`, or -1 for a character that
  // no glyph drew (an inserted space, a line or block end).
  std::vector<std::int32_t> glyph_of;
  // For each glyph: its box, the visual line it stands on, and its position in that line
  // counted from the left. Two glyphs of one line with neighbouring positions touch visually.
  std::vector<quad> boxes;
  std::vector<std::int32_t> line_of;
  std::vector<std::int32_t> place_of;

  std::string utf8() const;
};

ordered_text reading_order(const text_page& page);

}  // namespace velmora::text

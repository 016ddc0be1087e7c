#pragma once
// The pieces of one visual line found again. MuPDF may cut a visual line into several lines (a
// Hebrew run, a Latin word, a number, each a line of its own, even in blocks of their own);
// the pieces stand on one baseline, next to each other.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/geometry.hpp"
#include "text/text_page.hpp"

namespace velmora::text {

// One line of the page as MuPDF found it, measured.
struct line_piece {
  std::int32_t first_glyph = 0;  // index of its first glyph among all glyphs of the page
  const text_line* line = nullptr;
  point dir{1, 0};
  extent along_span, across_span;  // of its glyphs' boxes
  float baseline = 0;              // across the line, through its first glyph's origin
  float size = 0;                  // the largest font size of its glyphs
  bool rtl = false;                // holds a right-to-left letter
  std::size_t rtl_letters = 0;     // its letters of class R or AL
  std::size_t ltr_letters = 0;     // and of class L
};

line_piece measure_line(const text_line& line, std::int32_t first_glyph);

// For each line of `lines` (in page order), the index of the first line of the visual line it
// belongs to. Only visual lines that hold right-to-left text are joined: a piece without such
// text (a Latin word, a number, a colon) joins through its neighbours; lines with no such text
// nearby stay lines of their own.
std::vector<std::size_t> join_pieces(const std::vector<line_piece>& lines);

}  // namespace velmora::text

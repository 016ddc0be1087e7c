#pragma once
// A page's text as the reading-order layer takes it: blocks of lines of glyphs, each glyph with
// its character and where it was drawn. The MuPDF layer copies its structured text into one.

#include <vector>

#include "text/geometry.hpp"

namespace velmora::text {

// One character of a line as MuPDF placed it: its box (MuPDF's quad, from the font's advance
// and its ascent and descent), the font size, and its origin on the baseline. Pieces of one
// visual line are told by their baselines, so the origin must be given.
struct glyph {
  char32_t c = 0;
  quad box{};
  float size = 0;
  point origin{};
};

// One line as MuPDF found it: the glyphs in drawing order, along the baseline direction `dir`
// (a unit vector; (1, 0) for ordinary horizontal text).
struct text_line {
  point dir{1, 0};
  std::vector<glyph> glyphs;
};

struct text_block {
  std::vector<text_line> lines;
};

struct text_page {
  std::vector<text_block> blocks;
};

// True when some glyph of the page is right-to-left (text/character_properties.hpp).
bool holds_rtl(const text_page& page);

}  // namespace velmora::text

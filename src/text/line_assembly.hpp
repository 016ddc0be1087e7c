#pragma once
// The glyphs of one visual line put in visual order, left to right along the baseline, as units
// that the bidirectional reordering moves: a base character with the combining marks drawn on
// it, and the spaces between words, drawn or not.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/bidi_class.hpp"
#include "text/geometry.hpp"
#include "text/line_pieces.hpp"
#include "text/text_page.hpp"

namespace velmora::text {

// A base character with the combining marks drawn on it, or an inserted space.
struct unit {
  std::int32_t base = -1;           // the glyph's index among the page's glyphs; -1: inserted
  std::vector<std::int32_t> marks;  // the marks' glyph indexes, in drawing order
  char32_t c = U' ';
  bidi_class cls = bidi_class::WS;
  extent span;  // along the line
  float size = 0;
};

// The units of the visual line made of `members` (indexes into `lines`, the first one's
// baseline direction counting for all), left to right: each combining mark joined to the
// base it stands on, space glyphs drawn over a letter dropped, and a space inserted where two
// glyphs stand a word gap apart with no space glyph between them. `glyphs` holds every glyph of
// the page by its index.
std::vector<unit> assemble_line(const std::vector<line_piece>& lines,
                                const std::vector<std::size_t>& members,
                                const std::vector<const glyph*>& glyphs);

}  // namespace velmora::text

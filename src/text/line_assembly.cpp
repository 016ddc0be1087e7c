#include "text/line_assembly.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace velmora::text {

namespace {

// The thresholds below were measured on the Hebrew fixtures (tests/fixtures/hebrew: Word,
// LuaTeX and XeLaTeX files) and on pointed Hebrew and Arabic that the tests' PDF writer draws
// in DejaVu Sans; distances are in font sizes (em).
//
// A combining mark stands on a base when its centre lies within the base's box, widened by this
// share of the font size on each side. A mark without advance stands on the edge of the glyph
// drawn before it, a positioned mark over its base. Measured: mark centres lie at most
// 0.0001 em outside the box of the glyph they stand on; the slack takes that rounding and
// slightly offset marks, and stays far below the width of the narrowest letter.
constexpr float mark_slack = 0.05f;
// The font size that `mark_slack` is taken of at the least, for glyphs of no size (a hostile
// page may give sizes of 0).
constexpr float least_mark_size = 1.0f;
// A space glyph lies over a letter when more than this share of its width is covered by the
// letter's box. Measured: the spaces that Word draws on top of the last letter of a run are
// covered by 0.7 to 1.0; all other space glyphs of the fixtures by 0.3 at the most.
constexpr float covered_space_share = 0.5f;
// A word gap: more than this share of the font size between two glyphs. Measured between two
// Hebrew letters with no space glyph between them: within a word at most 0.02 em (kerning may
// overlap them, to -0.02 em), between words at least 0.22 em (XeLaTeX, tightly justified) and
// 0.30 em (LuaTeX). Beside Latin letters and mathematical signs, gaps of 0.02 to 0.17 em occur
// inside formulas (an italic letter before its parenthesis: "f(x)" 0.11 em, "F(x)" 0.14 em):
// those above the threshold get a space.
constexpr float word_gap = 0.12f;

// The glyphs of the visual line as units: each combining mark joins the base character it
// stands on, looked for among its neighbours in drawing order (producers that draw in visual
// order put a mark before its base, the others after it).
std::vector<unit> make_units(const std::vector<line_piece>& lines,
                             const std::vector<std::size_t>& members,
                             const std::vector<const glyph*>& glyphs) {
  const point dir = lines[members.front()].dir;
  auto glyph_at = [&](std::int32_t g) -> const glyph& {
    return *glyphs[static_cast<std::size_t>(g)];
  };
  std::vector<unit> units;
  std::vector<std::int32_t> flat;  // drawing order of the visual line
  for (std::size_t m : members)
    for (std::size_t i = 0; i < lines[m].line->glyphs.size(); ++i)
      flat.push_back(lines[m].first_glyph + static_cast<std::int32_t>(i));
  std::vector<std::int32_t> unit_of(flat.size(), -1);
  auto is_mark = [&](std::size_t k) {
    return bidi_class_of(glyph_at(flat[k]).c) == bidi_class::NSM;
  };
  for (std::size_t k = 0; k < flat.size(); ++k) {
    if (is_mark(k)) continue;
    const std::int32_t g = flat[k];
    unit u;
    u.base = g;
    u.c = glyph_at(g).c;
    u.cls = bidi_class_of(u.c);
    u.span = along_extent(glyph_at(g).box, dir);
    u.size = glyph_at(g).size;
    unit_of[k] = static_cast<std::int32_t>(units.size());
    units.push_back(std::move(u));
  }
  for (std::size_t k = 0; k < flat.size(); ++k) {
    if (!is_mark(k)) continue;
    const extent s = along_extent(glyph_at(flat[k]).box, dir);
    const float centre = (s.lo + s.hi) / 2;
    auto over = [&](std::size_t j) {
      const unit& u = units[static_cast<std::size_t>(unit_of[j])];
      const float slack = mark_slack * std::max(u.size, least_mark_size);
      return centre >= u.span.lo - slack && centre <= u.span.hi + slack;
    };
    std::ptrdiff_t before = static_cast<std::ptrdiff_t>(k) - 1;
    while (before >= 0 && unit_of[static_cast<std::size_t>(before)] < 0) --before;
    std::size_t after = k + 1;
    while (after < flat.size() && unit_of[after] < 0) ++after;
    std::int32_t target = -1;
    if (before >= 0 && over(static_cast<std::size_t>(before)))
      target = unit_of[static_cast<std::size_t>(before)];
    else if (after < flat.size() && over(after)) target = unit_of[after];
    else if (before >= 0) target = unit_of[static_cast<std::size_t>(before)];
    else if (after < flat.size()) target = unit_of[after];
    if (target >= 0) {
      units[static_cast<std::size_t>(target)].marks.push_back(flat[k]);
    } else {
      unit u;  // marks with nothing to stand on
      u.base = flat[k];
      u.c = glyph_at(flat[k]).c;
      u.cls = bidi_class::NSM;
      u.span = s;
      u.size = glyph_at(flat[k]).size;
      units.push_back(std::move(u));
    }
  }
  return units;
}

// Drops space glyphs drawn over a letter: producers that draw in visual order sometimes put
// the space that ends a run of text on top of the run's last letter, which would split a word.
std::vector<unit> without_stray_spaces(std::vector<unit> units) {
  auto covered = [](const unit& space, const unit& other) {
    if (other.cls == bidi_class::WS) return false;
    const float overlap =
        std::min(space.span.hi, other.span.hi) - std::max(space.span.lo, other.span.lo);
    return overlap > covered_space_share * (space.span.hi - space.span.lo);
  };
  std::vector<unit> kept;
  kept.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const unit& u = units[i];
    if (u.cls == bidi_class::WS && u.span.hi > u.span.lo &&
        ((i > 0 && covered(u, units[i - 1])) || (i + 1 < units.size() && covered(u, units[i + 1]))))
      continue;
    kept.push_back(std::move(units[i]));
  }
  return kept;
}

// Inserts a space between two neighbouring glyphs that stand a word gap apart with no space
// glyph between them.
std::vector<unit> with_word_spaces(std::vector<unit> units) {
  std::vector<unit> spaced;
  spaced.reserve(units.size() + units.size() / 4);
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (i > 0) {
      const unit& left = units[i - 1];
      const unit& right = units[i];
      const bool blank = left.cls == bidi_class::WS || right.cls == bidi_class::WS;
      const float size = std::max(left.size, right.size);
      if (!blank && size > 0 && right.span.lo - left.span.hi > word_gap * size) {
        unit space;
        space.span = {left.span.hi, right.span.lo};
        space.size = size;
        spaced.push_back(std::move(space));
      }
    }
    spaced.push_back(std::move(units[i]));
  }
  return spaced;
}

}  // namespace

std::vector<unit> assemble_line(const std::vector<line_piece>& lines,
                                const std::vector<std::size_t>& members,
                                const std::vector<const glyph*>& glyphs) {
  std::vector<unit> units = make_units(lines, members, glyphs);
  std::stable_sort(units.begin(), units.end(), [](const unit& a, const unit& b) {
    return a.span.lo + a.span.hi < b.span.lo + b.span.hi;
  });
  return with_word_spaces(without_stray_spaces(std::move(units)));
}

}  // namespace velmora::text

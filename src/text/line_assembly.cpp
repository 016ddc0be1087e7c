#include "text/line_assembly.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "text/character_properties.hpp"
#include "text/combining_class.hpp"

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
// A mark whose box is narrower than this share of the font size has no advance: MuPDF's box of
// it is only the point it was drawn from, not where its ink stands. Measured: zero exactly.
constexpr float no_advance = 0.01f;
// How far outside a letter's box a mark without advance may be drawn from and still stand on
// it. Measured in Chromium's PDFs (pointed Hebrew, each mark drawn before its letter): at most
// 0.10 em outside, the point often inside the letter beside it. Half a narrow letter's width.
constexpr float mark_reach = 0.25f;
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
//
// A mark drawn with an advance of its own stands where its box is: it joins the neighbour that
// box lies over. A mark without advance tells only the point it was drawn from, which shaping
// engines put at either edge of its letter or inside the letter beside it. Such a mark belongs
// to the letter before it in reading order: of a right-to-left script, the neighbour on its
// right (drawn after it in visual order, before it in reading order); of any other, the one on
// its left. The neighbour on the other side takes it only when that one is out of reach.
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
    const std::int32_t before_unit =
        before >= 0 ? unit_of[static_cast<std::size_t>(before)] : std::int32_t{-1};
    const std::int32_t after_unit = after < flat.size() ? unit_of[after] : std::int32_t{-1};
    std::int32_t target = -1;
    const float size = std::max(glyph_at(flat[k]).size, least_mark_size);
    if (s.hi - s.lo < no_advance * size) {
      // Within reach of a letter: not a space, and the point at most mark_reach outside it.
      auto reaches = [&](std::int32_t u) {
        if (u < 0) return false;
        const unit& letter = units[static_cast<std::size_t>(u)];
        const float reach = mark_reach * std::max(letter.size, least_mark_size);
        return letter.cls != bidi_class::WS && centre >= letter.span.lo - reach &&
               centre <= letter.span.hi + reach;
      };
      auto middle = [&](std::int32_t u) {
        const extent& e = units[static_cast<std::size_t>(u)].span;
        return e.lo + e.hi;
      };
      std::int32_t first = before_unit;  // the neighbour on the reading side
      std::int32_t second = after_unit;
      if (first >= 0 && second >= 0 &&
          (middle(second) > middle(first)) == is_right_to_left_mark(glyph_at(flat[k]).c))
        std::swap(first, second);
      if (reaches(first)) target = first;
      else if (reaches(second)) target = second;
    }
    if (target < 0 && before >= 0 && over(static_cast<std::size_t>(before))) target = before_unit;
    if (target < 0 && after < flat.size() && over(after)) target = after_unit;
    if (target < 0) target = before_unit >= 0 ? before_unit : after_unit;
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
  // Marks in Unicode's canonical order: by combining class, marks of one class as drawn.
  // Producers draw a letter's marks in an order of their own (a shaping engine's, reversed in
  // visual order), and the text must read as it is typed and stored elsewhere.
  for (unit& u : units) {
    std::stable_sort(u.marks.begin(), u.marks.end(), [&](std::int32_t a, std::int32_t b) {
      return combining_class_of(glyph_at(a).c) < combining_class_of(glyph_at(b).c);
    });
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

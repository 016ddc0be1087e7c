#include "text/line_pieces.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "text/bidi_class.hpp"

namespace velmora::text {

namespace {

// The thresholds below were measured on the Hebrew fixtures (tests/fixtures/hebrew: Word,
// LuaTeX and XeLaTeX files), over the pairs of lines that the sweep compares; distances are in
// font sizes (em).
//
// Pieces of one visual line have baselines less than this share of the font size apart. Box
// overlap is no test: the boxes of mathematical fonts reach far into the lines above and below.
// Measured: the pieces of a line of text share one baseline exactly (0.00 em in all three
// producers); raised and lowered parts join their line up to 0.247 em off it (the lowered E of
// the LaTeX logo, the index "i=0" of a set {xi}); the nearest that stay lines of their own are
// the limits under a sum, 0.292 em off, then the parts of fractions (0.33-0.35 em).
constexpr float baseline_slack = 0.25f;
// Pieces of one visual line stand no more than this many font sizes apart along the line.
// Measured: the pieces of one line of running text (a Latin word, a number or a formula inside
// Hebrew) stand at most 0.94 em apart; a list number before its tab (1.08 em), a page number
// after the dots of a table of contents and the cells of a table stand further.
constexpr float piece_gap = 1.0f;
// Lines are compared for joining with at most this many lines after them in the order of their
// upper edges: however many lines a page of hostile content stacks on one baseline, each meets
// only its next neighbours and the sweep stays linear. Measured: on the fixtures a line overlaps
// at most 39 others across its baseline (a LuaTeX page), so no real neighbour is ever missed.
constexpr std::size_t max_neighbours = 64;
// Two baseline directions are one when their cosine is above this (less than 2.6 degrees
// apart): lines rotated against each other are never pieces of one line. Measured: every pair
// of lines compared on the fixtures has one direction exactly (cosine 1); the slack only takes
// the rounding of directions on rotated pages.
constexpr float same_direction_cosine = 0.999f;

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

bool same_direction(const point& a, const point& b) {
  return a.x * b.x + a.y * b.y > same_direction_cosine;
}

// Whether two lines stand as neighbouring pieces of one visual line. Which of them may be
// joined is decided by the caller: only lines that hold right-to-left text, and the pieces
// around them.
bool pieces_of_one_line(const line_piece& a, const line_piece& b) {
  if (!same_direction(a.dir, b.dir)) return false;
  const float size = std::max(a.size, b.size);
  if (std::fabs(a.baseline - b.baseline) > baseline_slack * size) return false;
  const float gap = std::max(b.along_span.lo - a.along_span.hi, a.along_span.lo - b.along_span.hi);
  return gap <= piece_gap * std::max(a.size, b.size);
}

}  // namespace

line_piece measure_line(const text_line& line, std::int32_t first_glyph) {
  line_piece info;
  info.first_glyph = first_glyph;
  info.line = &line;
  info.dir = line.dir;
  bool first = true;
  for (const glyph& g : line.glyphs) {
    const bidi_class cls = bidi_class_of(g.c);
    if (is_strong_rtl(cls)) {
      info.rtl = true;
      ++info.rtl_letters;
    } else if (cls == bidi_class::L) {
      ++info.ltr_letters;
    }
    info.size = std::max(info.size, g.size);
    const extent a = along_extent(g.box, line.dir);
    const extent c = across_extent(g.box, line.dir);
    if (first) {
      info.baseline = across(g.origin, line.dir);
      info.along_span = a;
      info.across_span = c;
      first = false;
    } else {
      info.along_span = {std::min(info.along_span.lo, a.lo), std::max(info.along_span.hi, a.hi)};
      info.across_span = {std::min(info.across_span.lo, c.lo), std::max(info.across_span.hi, c.hi)};
    }
  }
  return info;
}

std::vector<std::size_t> join_pieces(const std::vector<line_piece>& lines) {
  // Lines are compared only with those whose boxes overlap them across the baseline, found by a
  // sweep in the order of their upper edges.
  const std::size_t n = lines.size();
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return lines[a].across_span.lo < lines[b].across_span.lo;
  });
  std::vector<std::pair<std::size_t, std::size_t>> neighbours;
  for (std::size_t i = 0; i < n; ++i) {
    const line_piece& a = lines[order[i]];
    if (a.line->glyphs.empty()) continue;
    const std::size_t last = std::min(n, i + 1 + max_neighbours);
    for (std::size_t j = i + 1; j < last; ++j) {
      const line_piece& b = lines[order[j]];
      if (b.across_span.lo >= a.across_span.hi) break;
      if (b.line->glyphs.empty()) continue;
      if (pieces_of_one_line(a, b)) neighbours.emplace_back(order[i], order[j]);
    }
  }
  // A visual line holds right-to-left text in at least one of its pieces; the others join it
  // through their neighbours, piece by piece. A group's root is its first line in page order.
  std::vector<bool> group_rtl(n);
  for (std::size_t i = 0; i < n; ++i) group_rtl[i] = lines[i].rtl;
  for (bool joined = true; joined;) {
    joined = false;
    for (const auto& [a, b] : neighbours) {
      const std::size_t ra = find_root(parent, a);
      const std::size_t rb = find_root(parent, b);
      if (ra == rb || !(group_rtl[ra] || group_rtl[rb])) continue;
      const std::size_t root = std::min(ra, rb);
      parent[std::max(ra, rb)] = root;
      group_rtl[root] = true;
      joined = true;
    }
  }
  std::vector<std::size_t> root_of(n);
  for (std::size_t i = 0; i < n; ++i) root_of[i] = find_root(parent, i);
  return root_of;
}

}  // namespace velmora::text

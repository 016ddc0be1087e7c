#pragma once
// Points and quadrilaterals in page coordinates, and positions along and across a line's
// baseline. The MuPDF layer uses the same types for glyph boxes and hit rectangles.

#include <algorithm>
#include <iterator>

namespace velmora::text {

struct point {
  float x, y;
};

// Corners as MuPDF's fz_quad names them: upper left, upper right, lower left, lower right, for
// a box read along its baseline.
struct quad {
  point ul, ur, ll, lr;
};

// Where `p` stands along the baseline direction `dir` (a unit vector), and across it.
inline float along(const point& p, const point& dir) { return p.x * dir.x + p.y * dir.y; }
inline float across(const point& p, const point& dir) { return p.y * dir.x - p.x * dir.y; }

// A stretch of positions, from `lo` to `hi`.
struct extent {
  float lo = 0, hi = 0;
};

inline extent along_extent(const quad& q, const point& dir) {
  const float a[] = {along(q.ul, dir), along(q.ur, dir), along(q.ll, dir), along(q.lr, dir)};
  return {*std::min_element(std::begin(a), std::end(a)),
          *std::max_element(std::begin(a), std::end(a))};
}

inline extent across_extent(const quad& q, const point& dir) {
  const float a[] = {across(q.ul, dir), across(q.ur, dir), across(q.ll, dir), across(q.lr, dir)};
  return {*std::min_element(std::begin(a), std::end(a)),
          *std::max_element(std::begin(a), std::end(a))};
}

}  // namespace velmora::text

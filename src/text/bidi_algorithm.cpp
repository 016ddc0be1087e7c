#include "text/bidi_algorithm.hpp"

#include <algorithm>
#include <numeric>

namespace velmora::text {

std::vector<int> resolve_levels(const std::vector<bidi_class>& classes, int paragraph_level) {
  using enum bidi_class;
  const std::size_t n = classes.size();
  const bidi_class embedding = paragraph_level ? R : L;
  std::vector<bidi_class> t(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = classes[i] == BN ? ON : classes[i];
  // W1: a lone mark takes the class of what precedes it.
  for (std::size_t i = 0; i < n; ++i)
    if (t[i] == NSM) t[i] = i ? t[i - 1] : embedding;
  // W2, W3: European digits after Arabic letters are Arabic numbers; AL is R.
  bidi_class last_strong = embedding;
  for (std::size_t i = 0; i < n; ++i) {
    if (t[i] == L || t[i] == R || t[i] == AL) last_strong = t[i];
    else if (t[i] == EN && last_strong == AL) t[i] = AN;
  }
  for (auto& c : t)
    if (c == AL) c = R;
  // W4: one separator between two numbers of a kind joins them.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (t[i] == ES && t[i - 1] == EN && t[i + 1] == EN) t[i] = EN;
    else if (t[i] == CS && t[i - 1] == EN && t[i + 1] == EN) t[i] = EN;
    else if (t[i] == CS && t[i - 1] == AN && t[i + 1] == AN) t[i] = AN;
  }
  // W5: terminators next to European numbers belong to them.
  for (std::size_t i = 0; i < n;) {
    if (t[i] != ET) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < n && t[end] == ET) ++end;
    const bool touches = (i > 0 && t[i - 1] == EN) || (end < n && t[end] == EN);
    if (touches)
      for (std::size_t k = i; k < end; ++k) t[k] = EN;
    i = end;
  }
  // W6: other separators and terminators are neutral.
  for (auto& c : t)
    if (c == ES || c == ET || c == CS) c = ON;
  // W7: European numbers after Latin text are left-to-right.
  last_strong = embedding;
  for (std::size_t i = 0; i < n; ++i) {
    if (t[i] == L || t[i] == R) last_strong = t[i];
    else if (t[i] == EN && last_strong == L) t[i] = L;
  }
  // N1, N2: neutrals between two of one direction take it (numbers count as right-to-left),
  // the others the paragraph's.
  auto direction = [](bidi_class c) { return c == L ? L : R; };
  auto is_neutral = [](bidi_class c) { return c == ON || c == WS || c == S || c == B; };
  for (std::size_t i = 0; i < n;) {
    if (!is_neutral(t[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < n && is_neutral(t[end])) ++end;
    const bidi_class before = i ? direction(t[i - 1]) : embedding;
    const bidi_class after = end < n ? direction(t[end]) : embedding;
    const bidi_class resolved = before == after ? before : embedding;
    for (std::size_t k = i; k < end; ++k) t[k] = resolved;
    i = end;
  }
  // I1, I2.
  std::vector<int> levels(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (paragraph_level == 0) levels[i] = t[i] == R ? 1 : (t[i] == EN || t[i] == AN) ? 2 : 0;
    else levels[i] = t[i] == R ? 1 : 2;
  }
  return levels;
}

std::vector<std::size_t> reordered(const std::vector<int>& levels) {
  std::vector<std::size_t> order(levels.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  int highest = 0, lowest_odd = 3;
  for (const int level : levels) {
    highest = std::max(highest, level);
    if (level % 2) lowest_odd = std::min(lowest_odd, level);
  }
  for (int level = highest; level >= lowest_odd && level > 0; --level) {
    for (std::size_t i = 0; i < order.size();) {
      if (levels[order[i]] < level) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < order.size() && levels[order[end]] >= level) ++end;
      std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i),
                   order.begin() + static_cast<std::ptrdiff_t>(end));
      i = end;
    }
  }
  return order;
}

}  // namespace velmora::text

#include "text/phrase_match.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "text/case_folding.hpp"
#include "text/character_properties.hpp"
#include "text/utf8.hpp"

namespace velmora::text {

namespace {

// A box is upright (its baseline horizontal, left to right) when its upper edge rises or falls
// by less than this share of its width plus one point (one point for boxes of no width).
// Measured on the Hebrew fixtures: the glyph boxes of upright lines slope by 0 exactly, and the
// spaces that MuPDF adds between glyphs by 0.0004 at most, unless such a space reaches up or down
// to a raised or lowered glyph (0.2 and more).
constexpr float upright_slope = 0.01f;

// One rectangle over the glyphs `flat` (of one line, in visual order).
quad cover(const ordered_text& text, const std::vector<std::int32_t>& flat) {
  const quad& first = text.boxes[static_cast<std::size_t>(flat.front())];
  const quad& last = text.boxes[static_cast<std::size_t>(flat.back())];
  const bool upright = std::fabs(first.ur.y - first.ul.y) <
                           upright_slope * (std::fabs(first.ur.x - first.ul.x) + 1) &&
                       first.ur.x >= first.ul.x;
  if (!upright) return {first.ul, last.ur, first.ll, last.lr};
  float x0 = first.ul.x, x1 = last.ur.x, y0 = first.ul.y, y1 = first.ll.y;
  for (std::int32_t g : flat) {
    const quad& q = text.boxes[static_cast<std::size_t>(g)];
    x0 = std::min({x0, q.ul.x, q.ll.x});
    x1 = std::max({x1, q.ur.x, q.lr.x});
    y0 = std::min({y0, q.ul.y, q.ur.y});
    y1 = std::max({y1, q.ll.y, q.lr.y});
  }
  return {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
}

std::vector<quad> rectangles(const ordered_text& text, std::size_t from, std::size_t to) {
  // The hit's glyphs, line by line in the order the hit meets the lines.
  std::vector<std::int32_t> line_order;
  std::vector<std::vector<std::int32_t>> per_line;
  for (std::size_t i = from; i < to; ++i) {
    const std::int32_t g = text.glyph_of[i];
    if (g < 0) continue;
    const std::int32_t line = text.line_of[static_cast<std::size_t>(g)];
    auto it = std::find(line_order.begin(), line_order.end(), line);
    if (it == line_order.end()) {
      line_order.push_back(line);
      per_line.emplace_back();
      it = line_order.end() - 1;
    }
    per_line[static_cast<std::size_t>(it - line_order.begin())].push_back(g);
  }
  std::vector<quad> quads;
  for (auto& glyphs : per_line) {
    std::stable_sort(glyphs.begin(), glyphs.end(), [&](std::int32_t a, std::int32_t b) {
      return text.place_of[static_cast<std::size_t>(a)] <
             text.place_of[static_cast<std::size_t>(b)];
    });
    std::vector<std::int32_t> piece;
    for (std::int32_t g : glyphs) {
      if (!piece.empty() && text.place_of[static_cast<std::size_t>(g)] >
                                text.place_of[static_cast<std::size_t>(piece.back())] + 1) {
        quads.push_back(cover(text, piece));
        piece.clear();
      }
      piece.push_back(g);
    }
    if (!piece.empty()) quads.push_back(cover(text, piece));
  }
  return quads;
}

// Where `word` ends when it stands at `at` of `text`, a hyphen at a line's end inside it passed
// over as MuPDF's own search passes it ("em-" and "ployer" on two lines for "employer"); npos
// when it does not stand there.
std::size_t word_end(const std::u32string& text, std::size_t at, const std::u32string& word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (at < text.size() && text[at] == word[i]) {
      ++at;
      continue;
    }
    if (i == 0 || at + 1 >= text.size() || text[at] != U'-' || text[at + 1] != U'\n')
      return std::u32string::npos;
    ++at;
    while (at < text.size() && text[at] == U'\n') ++at;
    if (at >= text.size() || text[at] != word[i]) return std::u32string::npos;
    ++at;
  }
  return at;
}

}  // namespace

std::vector<std::vector<quad>> find_spans(const ordered_text& text, const span_finder& find) {
  // The text in UTF-8, with the byte at which each of its characters begins.
  std::string utf8;
  std::vector<std::size_t> starts;
  starts.reserve(text.text.size() + 1);
  for (char32_t c : text.text) {
    starts.push_back(utf8.size());
    append_utf8(utf8, c);
  }
  starts.push_back(utf8.size());
  const auto character_at = [&](std::size_t byte) {
    return static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), byte) -
                                    starts.begin());
  };
  std::vector<std::vector<quad>> hits;
  for (const auto& [begin, end] : find(utf8)) {
    auto quads =
        rectangles(text, character_at(begin), std::min(character_at(end), text.text.size()));
    if (!quads.empty()) hits.push_back(std::move(quads));
  }
  return hits;
}

std::vector<std::vector<quad>> find_phrase(const ordered_text& text, std::string_view needle) {
  // The needle's words, folded for the search.
  std::vector<std::u32string> words;
  {
    std::u32string word;
    for (char32_t c : decode_utf8_lenient(needle)) {
      if (is_word_separator(c)) {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
      } else if (const char32_t f = fold_for_search(c); f != left_out_of_words) {
        word.push_back(f);
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
  }
  std::vector<std::vector<quad>> hits;
  if (words.empty()) return hits;
  // The text folded alike, without the accents that the search leaves out of words. Once one
  // is left out, `origin` holds the position in the text of each folded character (before
  // that, the positions are the same). A hit ends where the character after it begins, so that
  // the accents on its last letter are covered with it.
  const std::u32string& t = text.text;
  std::u32string folded(t.size(), 0);
  std::vector<std::size_t> origin;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char32_t f = fold_for_search(t[i]);
    if (f == left_out_of_words) {
      if (origin.empty()) {
        origin.resize(t.size());
        for (std::size_t k = 0; k < kept; ++k) origin[k] = k;
      }
      continue;
    }
    if (!origin.empty()) origin[kept] = i;
    folded[kept++] = f;
  }
  folded.resize(kept);
  const auto text_position = [&](std::size_t k) {
    if (k >= kept) return t.size();
    return origin.empty() ? k : origin[k];
  };
  // The first word may begin inside a word of the text and the last one end inside one, as in a
  // plain substring search; between the words, one or more separators.
  for (std::size_t start = 0; start < folded.size();) {
    std::size_t at = start;
    bool matched = true;
    for (std::size_t w = 0; w < words.size() && matched; ++w) {
      if (w > 0) {
        const std::size_t before = at;
        while (at < folded.size() && is_word_separator(folded[at])) ++at;
        if (at == before) matched = false;
      }
      const std::size_t end = matched ? word_end(folded, at, words[w]) : std::u32string::npos;
      if (end != std::u32string::npos) at = end;
      else matched = false;
    }
    if (!matched) {
      ++start;
      continue;
    }
    auto quads = rectangles(text, text_position(start), text_position(at));
    if (!quads.empty()) hits.push_back(std::move(quads));
    start = at;
  }
  return hits;
}

}  // namespace velmora::text

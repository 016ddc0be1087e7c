#include "text/filler.hpp"

#include <cstddef>
#include <functional>

#include "text/utf8.hpp"

namespace velmora::text {

namespace {

bool is_filler(char32_t c) {
  switch (c) {
    case U'.':
    case U'_':
    case U'-':
    case U'=':
    case U'*':
    case U'\u00B7':  // middle dot
    case U'\u2013':  // en dash
    case U'\u2014':  // em dash
    case U'\u2022':  // bullet
    case U'\u2026':  // ellipsis
    case U'\u2219':  // bullet operator
    case U'\u22C5':  // dot operator
    case U'\u22EF':  // midline ellipsis
    case U'\u2500':  // box drawing line
      return true;
    default:
      return false;
  }
}

// Fillers in a row (spaces among them) that make a run.
constexpr int min_run = 4;

// Calls `run` with [first, last] of every run of filler in `chars`, and `other` with the index
// of every character outside them, in text order.
void walk(const std::u32string& chars, const std::function<void(std::size_t, std::size_t)>& run,
          const std::function<void(std::size_t)>& other) {
  std::size_t i = 0;
  while (i < chars.size()) {
    if (!is_filler(chars[i])) {
      other(i++);
      continue;
    }
    std::size_t last = i;
    int fillers = 0;
    for (std::size_t end = i; end < chars.size() && (is_filler(chars[end]) || chars[end] == U' ');
         ++end) {
      if (is_filler(chars[end])) {
        ++fillers;
        last = end;
      }
    }
    if (fillers >= min_run) {
      run(i, last);
    } else {
      for (std::size_t k = i; k <= last; ++k) other(k);
    }
    i = last + 1;
  }
}

}  // namespace

std::string collapse_filler(std::string_view text) {
  const std::u32string chars = decode_utf8_lenient(text);
  std::u32string out;
  std::size_t skip_spaces_to = 0;
  walk(
      chars,
      [&](std::size_t, std::size_t last) {
        if (!out.empty() && out.back() != U' ') out.push_back(U' ');
        out.push_back(U'\u2026');
        if (last + 1 < chars.size()) out.push_back(U' ');
        skip_spaces_to = last + 1;
        while (skip_spaces_to < chars.size() && chars[skip_spaces_to] == U' ') ++skip_spaces_to;
      },
      [&](std::size_t i) {
        if (i >= skip_spaces_to) out.push_back(chars[i]);
      });
  return encode_utf8(out);
}

double filler_share(std::string_view text) {
  const std::u32string chars = decode_utf8_lenient(text);
  std::size_t in_runs = 0, outside = 0;
  walk(
      chars,
      [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k <= last; ++k)
          if (chars[k] != U' ') ++in_runs;
      },
      [&](std::size_t i) {
        if (chars[i] != U' ') ++outside;
      });
  const std::size_t all = in_runs + outside;
  return all == 0 ? 0.0 : static_cast<double>(in_runs) / static_cast<double>(all);
}

}  // namespace velmora::text

#pragma once
// The words that text recognition found on a scanned page: each word's text in reading order,
// its box on the page and the line it belongs to. They are stored with the page (in a compact
// form of their own) so that a phrase can be shown where its words stand on the page's image.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/mupdf.hpp"
#include "text/phrase_match.hpp"
#include "text/reading_order.hpp"

namespace velmora::recognised {

struct word {
  std::string text;       // UTF-8, in reading order
  pdf::rect box;          // page coordinates, as MuPDF's quads
  std::int32_t line = 0;  // lines are numbered in reading order from 0
  bool operator==(const word&) const = default;
};

// The stored form of a page's words, and back. `decode` throws std::runtime_error when the
// bytes are not such a form (a damaged or foreign value), never reads past them.
std::string encode(const std::vector<word>& words);
std::vector<word> decode(std::string_view stored);

// The page's text as the index stores it before its whitespace rule: the words of a line joined
// by spaces, lines ended by line feeds.
std::string page_text(const std::vector<word>& words);

// The words as a page text in reading order whose every character stands for its whole word:
// each word is one glyph, placed in its line from the left by its box.
text::ordered_text as_ordered_text(const std::vector<word>& words);

// Every hit of `needle` among the words, as the rectangles to highlight (the whole words that a
// hit touches, neighbours on one line in one rectangle), with the phrase rules of
// text::find_phrase.
std::vector<std::vector<text::quad>> find_phrase(const std::vector<word>& words,
                                                 std::string_view needle);

// The byte ranges that `find` picks out of the words' text in reading order (as_ordered_text), as
// the rectangles to highlight over the whole words they touch (text::find_spans).
std::vector<std::vector<text::quad>> find_spans(const std::vector<word>& words,
                                                const text::span_finder& find);

}  // namespace velmora::recognised

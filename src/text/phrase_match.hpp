#pragma once
// A phrase found in a page's text in reading order, as the rectangles to highlight.

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "text/geometry.hpp"
#include "text/reading_order.hpp"

namespace velmora::text {

// Every occurrence of `needle` in `text`, as the rectangles to highlight: one per visually
// connected piece of a line that the occurrence covers, left to right, in the order found.
// Letters are compared as fold_for_search gives them (case_folding.hpp): letter case, and the
// accents that the index's words leave out, are ignored, and a hit covers the accents on its
// letters. Between the words of the needle any run of spaces and punctuation in the needle
// matches any such run in the text (one or more characters; is_word_separator), as the word
// search of the index does. A hyphen at a line's end inside a word of the text is passed over,
// as MuPDF's own search passes it. A needle without any letter or digit finds nothing.
std::vector<std::vector<quad>> find_phrase(const ordered_text& text, std::string_view needle);

// The byte ranges [begin, end) of the UTF-8 form of `text` that `find` picks out, as the
// rectangles to highlight: one vector of quads per range that covers a glyph, in the order given.
using span_finder =
    std::function<std::vector<std::pair<std::size_t, std::size_t>>(std::string_view utf8)>;
std::vector<std::vector<quad>> find_spans(const ordered_text& text, const span_finder& find);

}  // namespace velmora::text

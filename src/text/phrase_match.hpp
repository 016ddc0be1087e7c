#pragma once
// A phrase found in a page's text in reading order, as the rectangles to highlight.

#include <cstddef>
#include <string_view>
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
// search of the index does. A needle without any letter or digit finds nothing.
std::vector<std::vector<quad>> find_phrase(const ordered_text& text, std::string_view needle);

// The rectangles to highlight over the characters [from, to) of `text`: one per visually
// connected piece of a line, left to right, as find_phrase gives them for an occurrence.
std::vector<quad> rectangles_of(const ordered_text& text, std::size_t from, std::size_t to);

}  // namespace velmora::text

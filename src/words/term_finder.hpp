#pragma once
// Where the words of a search stand in a page's text, found as the word-forms index finds them
// (words/tokenizer.hpp): what a document's highlights cover.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::words {

// What a search looks for on a page: a run of words, each found in all its forms (its search
// key, as text::finds takes it) or, for an exact phrase, only as written (its folded form).
struct search_term {
  std::vector<std::string> words;
  bool as_written = false;
};

// Every place in a UTF-8 text where a term stands, as byte ranges [begin, end) from the first
// to the last of its words, in text order. A word broken at a line's end is found whole. Places that overlap, or whose words follow one another
// with nothing but spaces and punctuation between them, are one place: the words of a search
// that stand together on a page are one hit.
std::vector<std::pair<std::size_t, std::size_t>> find_terms(std::string_view text,
                                                            const std::vector<search_term>& terms);

}  // namespace velmora::words

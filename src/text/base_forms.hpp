#pragma once
// The forms a word stands for in the word-forms search, from the folded word that the tokenizer
// cut (words/tokenizer.hpp):
//   - a Hebrew word also stands for itself without one, two or three of its prefix letters
//     ו ה ב כ ל מ ש (ו only as the first of them, nothing after the article ה), as long as two
//     letters remain: "ובבית" also stands for "בבית", "בית" and "ית". The letters alone cannot
//     tell a real prefix from a word's own first letter, so some such forms are no words;
//   - an English word stands for its stem (english_stemmer.hpp): "indexing" for "index".
// A searched word is looked for by its key: an English word's stem, any other word itself.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::text {

// At most this many prefix letters come off, and at least this many letters stay.
constexpr std::size_t max_prefix_letters = 3;
constexpr std::size_t min_letters_left = 2;

// A word as unicode61 folded it, without what it leaves: Hebrew points and cantillation marks,
// the Arabic vowel marks and the tatweel dropped, Hebrew presentation forms spelt out as their
// letters. The result may be empty (a word of marks alone).
std::string fold_marks(std::string_view token);

// The other forms that a word of a page stands for (never the word itself), from its folded
// form.
std::vector<std::string> base_forms(std::string_view folded);

// What a searched word is looked for as: an English word's stem, any other word itself.
std::string search_key(std::string_view folded);

// True when the page word `folded` is found by a search for the word whose key is `key`: it is
// the key, or stands for it.
bool finds(std::string_view key, std::string_view folded);

}  // namespace velmora::text

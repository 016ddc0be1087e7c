#pragma once
// How known_item_bench makes its queries, from the library and its files, as a reader would type
// them (known_item_bench.cpp says how each kind is made).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/database.hpp"
#include "known_item_library.hpp"

namespace velmora::bench {

bool is_ascii_lower(char c);
bool is_ascii_upper(char c);
bool all_ascii_lower(const std::string& w);
bool is_hebrew_word(const std::string& w);

// At most `n` of `items`, drawn with `rng`.
template <typename T>
std::vector<T> sample(std::vector<T> items, std::size_t n, std::mt19937& rng) {
  std::shuffle(items.begin(), items.end(), rng);
  if (items.size() > n) items.resize(n);
  return items;
}

// A document that a query is meant to find.
struct known_item {
  std::string path;
  std::string query;
};

// The words of a file name as a user types them.
std::string name_query(const std::string& filename);
// The Info Title of the PDF at `path`; empty when it has none or cannot be read.
std::string title_of(const std::string& path);
// A title that reads as text: no character that MuPDF could not decode, no control character.
bool readable(const std::string& title);
// A title as a query: without its quotes and the minus signs in front of its words.
std::string title_query(const std::string& title);
// The folded words of a text, one key for texts that are the same words.
std::string words_key(const std::string& text);

// The files of the library whose query (`query_of` their path and name; empty for none) no
// other file's query is, and how many have a query.
std::pair<std::vector<known_item>, std::size_t> unique_items(
    db::connection& conn,
    const std::function<std::string(const std::string&, const std::string&)>& query_of);

// Words of the vocabulary, four letters or more, a to z, and for each a word on five times as
// many pages whose stem it shares.
std::vector<std::pair<std::string, std::string>> typed_form_pairs(
    const std::vector<vocabulary_word>& vocab);

// A place where a page holds a word broken at a line's end, and the whole word.
struct break_place {
  std::string path;
  std::int64_t page;
  std::string word;
};

// One place a page (at most) where a word of the vocabulary on two pages or more stands broken
// at a line's end, and not whole on that page.
std::vector<break_place> line_break_places(
    db::connection& conn, const std::map<std::string, std::int64_t>& pages_of_term);

// `word` with one edit drawn with `rng` (a letter left out, added, changed, or two swapped),
// which is no term of the vocabulary; empty when 20 draws find none.
std::string misspelt(const std::string& word, bool hebrew, const std::set<std::string>& terms,
                     std::mt19937& rng);

}  // namespace velmora::bench

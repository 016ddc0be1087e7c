#pragma once
// "Did you mean": for a search that finds little or nothing, the same query with each word that
// looks misspelt replaced by the word of the library nearest to it. Only words that the library
// holds are offered: a word of its pages (a Hebrew word also where it stands behind prefix
// letters) or of its document fields. A word looks misspelt when it is on almost no page and a
// word one edit away from it (a letter left out, added or changed, or two neighbours swapped) is
// on many; of several such words the one on most pages is offered, a word as written before one
// that the library holds only behind prefix letters. A Hebrew word with prefix letters that has
// no such neighbour is tried without them, and that word is offered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "indexing/find_query.hpp"

namespace velmora::indexing {

// A search that finds fewer documents than this is offered other spellings.
constexpr std::int64_t few_documents = 3;
// A word of the search on at most this many pages (and documents by their fields) may be
// misspelt...
constexpr std::int64_t rare_word_pages = 2;
// ...when a word one edit away is on at least this many times as many (itself, not its other
// forms), and on one at least. Pages are counted up to `counted_pages`.
constexpr std::int64_t more_common_factor = 10;
constexpr std::int64_t least_suggested_pages = 1;
constexpr std::int64_t counted_pages = 1000;
// Words shorter than this (in letters) are not corrected, nor offered: too many words lie one
// edit away, and a Hebrew word's forms without its prefix letters can be as short as two.
constexpr std::size_t shortest_corrected_word = 3;

// The words one edit away from a folded word, each once, without the word itself.
std::vector<std::string> one_edit_away(std::string_view folded);

// The query with its misspelt words replaced, in the query language as typed; nothing when no
// word is. On a connection with the word-forms tokenizer registered; throws db::db_error.
std::optional<std::string> suggest_query(db::connection& conn, const find_query& query);

}  // namespace velmora::indexing

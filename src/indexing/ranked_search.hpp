#pragma once
// The word-forms search: the pages that hold a query's words (find_query.hpp) in any of their
// forms, ranked by relevance and grouped by document, with totals and an offset for the next
// documents.
//
// A search runs in three steps: it collects every document that it finds, with its matching
// pages and its fields; ranks them; and shapes the documents asked for into the results.
//
// A page's relevance is the score of the index's rank function (words/find_rank.hpp): bm25 over
// the query's words (rarer words weigh more, a word that comes often in a short page more),
// raised when the words stand close together, most when they form a phrase. A word as typed weighs more than its other forms: "quits" puts the
// pages that say "quits" before those that only say "quite". A document ranks by its best page.
//
// A document is also found by its fields (document_fields.hpp): its file name, its folders below
// the root, its title, author, subject and keywords. A document whose name or title alone holds
// every word of the search comes before all others, those whose name or title the search's words
// fill most first; then documents whose other fields hold the words; then those found only by
// their pages. A document found by its fields need not hold the words on any page.
//
// The work of a search for very common words is bounded, as search engines bound it. Scoring
// reads every place of the words on a page: the first `scored_pages_limit` matching pages (in
// library order) are scored, the rest only counted, and their documents follow the scored ones
// in library order. Counting reads the list of pages: past `counted_pages_limit` pages, once
// the documents asked for are there, it stops, and the totals are then lower bounds.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "indexing/document_fields.hpp"
#include "indexing/find_query.hpp"
#include "words/find_rank.hpp"

namespace velmora::indexing {

constexpr std::int64_t find_default_limit = 20;
constexpr std::int64_t find_max_limit = 100;
// Pages shown for each document of a search over the whole library.
constexpr std::size_t find_pages_per_document = 3;

struct find_request {
  std::string q;
  // Documents to skip, and documents to answer (1 to find_max_limit).
  std::int64_t offset = 0;
  std::int64_t limit = find_default_limit;
  // One library document: all of its matching pages, ranked.
  std::optional<std::string> path;
  // Matching pages scored (the first ones in library order) before the rest are only counted,
  // and matching pages counted before the count stops, once the documents asked for are there.
  std::size_t scored_pages_limit = 20'000;
  std::int64_t counted_pages_limit = 200'000;
  // What a word's other forms weigh next to the word as typed (words/find_rank.hpp).
  double expansion_weight = words::find_expansion_weight;
};

struct found_page {
  std::int64_t page = 0;
  // The fragment of the page's text around the words that matched, runs of dot leaders and
  // other filler collapsed to one ellipsis; as pieces that take turns, plain text first and
  // then a word that matched: "a ", "house", " by the ", "houses", "".
  std::vector<std::string> snippet_parts;
  std::string snippet() const;
};

// A field of a document that holds words of the search, with its text.
struct matched_field {
  document_field field = document_field::name;
  std::string text;
  bool operator==(const matched_field&) const = default;
};

struct found_document {
  std::string path;
  std::string name;
  std::string folder;
  // Matching pages of the document.
  std::int64_t page_count = 0;
  std::vector<found_page> pages;
  // Why the document was found besides its pages: the fields that each hold every word of the
  // search, or, when no field does alone, the fields that hold some. Empty when only its pages
  // hold them.
  std::vector<matched_field> matched;
};

struct find_results {
  std::int64_t total_pages = 0;
  std::int64_t total_documents = 0;
  std::vector<found_document> documents;
  find_query query;
  // False when there were more matching pages than were scored.
  bool fully_ranked = true;
  // False when the count stopped at its bound: there are more pages and documents than the
  // totals say.
  bool exact_totals = true;
  // The query with its misspelt words replaced by words of the library (spelling.hpp), when it
  // finds little or nothing and such words are there.
  std::optional<std::string> did_you_mean;
  // Why the search failed (SQLite's message): then there are no results.
  std::optional<std::string> failure;
};

// Runs a search. A query without anything to find and a library without the word-forms index
// answer no results; any other failure answers no results and the failure. Throws db::db_error
// only when the database cannot be opened.
find_results find(const std::filesystem::path& db_path, const find_request& request);

}  // namespace velmora::indexing

#pragma once
// known_item_bench's library: indexed once from the list of PDFs, and what the benchmark reads
// of it besides "/find".

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "indexing/ranked_search.hpp"

// The benchmark also builds against versions of Velmora from before the documents' fields, to
// compare the same queries.
#if __has_include("indexing/document_fields.hpp")
#include "indexing/document_fields.hpp"
#define VELMORA_HAS_FIELDS 1
#else
#define VELMORA_HAS_FIELDS 0
#endif

namespace velmora::bench {

// The first column of the first row of `sql`; 0 when it has none.
std::int64_t count_of(db::connection& conn, const std::string& sql);

// Makes the library at `db` anew from `pdfs`, which lie below `roots`, and indexes it with
// READERS readers (3 when unset), printing how long that took.
void index_library(const std::vector<std::string>& pdfs, const std::filesystem::path& db,
                   const std::vector<std::string>& roots);

// "/find" as the route asks it; `expansion_weight` below 0 leaves the default, `path` asks for
// one document's pages.
indexing::find_results run_find(const std::filesystem::path& db, const std::string& q,
                                std::int64_t limit, double expansion_weight = -1,
                                const std::string* path = nullptr);

struct vocabulary_word {
  std::string term;
  std::int64_t pages;
};

// The words of the stored page texts, as FTS5's own tokenizer of `pages` cuts them, with the
// number of pages that hold each.
std::vector<vocabulary_word> vocabulary(db::connection& conn);

// The folded words of a stored page, as the index cuts them.
std::set<std::string> page_word_set(db::connection& conn, std::int64_t rowid);

// The id of the library file at `path`; -1 when there is none.
std::int64_t file_id_of(db::connection& conn, const std::string& path);

// The size of a copy of the database, vacuumed; `previous_form`: with its index as the previous
// version made it, page_words without joined words and no document fields.
double vacuumed_megabytes(const std::filesystem::path& db, bool previous_form);

}  // namespace velmora::bench

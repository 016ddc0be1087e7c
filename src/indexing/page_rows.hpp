#pragma once
// The one way page texts are written to `pages`, inside a transaction that the caller holds.
// Both writers of page texts use it, the indexer's batches (page_indexer.cpp) and the
// recognition of scanned pages (scanned_pages.cpp), so that whatever must accompany a page row,
// such as another index over the same texts, is kept in one place.

#include <cstdint>
#include <string_view>

#include "db/database.hpp"
#include "indexing/page_words.hpp"

namespace velmora::indexing {

class page_row_writer {
 public:
  // Prepares its statements on `conn`; throws db::db_error (no table `pages`, for one). The
  // word-forms index (page_words.hpp) changes with every row, in the same transaction.
  explicit page_row_writer(db::connection& conn);

  // Removes every row of the file: its rowid range (see page_rowid).
  void remove_file(std::int64_t file_id);
  // Adds the row of one page. Page numbers past max_stored_page are not stored.
  void insert(std::int64_t file_id, int page_number, std::string_view text);

 private:
  page_words_writer words_;
  db::statement remove_;
  db::statement insert_;
};

}  // namespace velmora::indexing

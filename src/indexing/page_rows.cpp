#include "indexing/page_rows.hpp"

#include "indexing/page_indexer.hpp"

namespace velmora::indexing {

namespace {

// A file's rows are one rowid range (see page_rowid): the range is answered from the table's
// index, where a test on the unindexed file_id column would read every row.
constexpr std::string_view delete_file_rows = "DELETE FROM pages WHERE rowid BETWEEN ? AND ?";
constexpr std::string_view insert_page_row =
    "INSERT INTO pages (rowid, file_id, page_num, content) VALUES (?, ?, ?, ?)";

}  // namespace

page_row_writer::page_row_writer(db::connection& conn)
    : remove_(conn.prepare(delete_file_rows)), insert_(conn.prepare(insert_page_row)) {}

void page_row_writer::remove_file(std::int64_t file_id) {
  remove_.bind(1, page_rowid(file_id, 0)).bind(2, page_rowid(file_id, max_stored_page)).run();
  remove_.reset();
}

void page_row_writer::insert(std::int64_t file_id, int page_number, std::string_view text) {
  if (page_number < 1 || page_number > max_stored_page) return;
  insert_.bind(1, page_rowid(file_id, page_number))
      .bind(2, file_id)
      .bind(3, page_number)
      .bind(4, text)
      .run();
  insert_.reset();
}

}  // namespace velmora::indexing

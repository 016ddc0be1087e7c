#include "indexing/page_rows.hpp"

#include "indexing/document_reading.hpp"

namespace velmora::indexing {

namespace {

// A file's rows are one rowid range (see page_rowid): the range is answered from the table's
// index, where a test on the unindexed file_id column would read every row.
constexpr std::string_view delete_file_rows = "DELETE FROM pages WHERE rowid BETWEEN ? AND ?";
constexpr std::string_view insert_page_row =
    "INSERT INTO pages (rowid, file_id, page_num, content) VALUES (?, ?, ?, ?)";

}  // namespace

page_row_writer::page_row_writer(db::connection& conn)
    : words_(conn),
      remove_(conn.prepare(delete_file_rows)),
      insert_(conn.prepare(insert_page_row)) {}

void page_row_writer::remove_file(std::int64_t file_id) {
  const std::int64_t first = page_rowid(file_id, 0), last = page_rowid(file_id, max_stored_page);
  // The word-forms index forgets a row only with the text that `pages` still holds.
  words_.remove_rows(first, last);
  remove_.bind(1, first).bind(2, last).run();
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
  words_.add_row(page_rowid(file_id, page_number), text);
}

}  // namespace velmora::indexing

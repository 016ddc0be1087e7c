#include "indexing/derived_data.hpp"

#include <unordered_map>

#include "db/database.hpp"
#include "indexing/document_fields.hpp"
#include "indexing/library_health.hpp"
#include "indexing/page_rows.hpp"
#include "indexing/scanned_pages.hpp"

namespace velmora::indexing {

namespace {

std::optional<health_reason> reason_of(read_failure failure) {
  switch (failure) {
    case read_failure::none:
      return std::nullopt;
    case read_failure::needs_password:
      return health_reason::needs_password;
    case read_failure::too_large:
      return health_reason::too_large;
    case read_failure::too_slow:
      return health_reason::too_slow;
    case read_failure::busy:
      return health_reason::busy;
    case read_failure::not_a_file:
    case read_failure::damaged:
      break;
  }
  return health_reason::damaged;
}

}  // namespace

void derived_data_observer::batch_written(db::connection& conn, const batch_contents& batch) {
  std::unordered_map<std::int64_t, int> rows_of;
  for (const page_row& row : batch.rows) ++rows_of[row.file_id];
  page_row_writer rows(conn);
  for (const batch_file& f : batch.files) {
    file_reading reading;
    reading.failure = reason_of(f.failure);
    reading.message = std::string(f.message);
    reading.page_count = f.page_count;
    reading.pages_with_text = rows_of[f.file_id];
    reading.scanned_pages.assign(f.scanned_pages.begin(), f.scanned_pages.end());
    record_file_health(conn, f.file_id, reading);
    // A busy file was not read: what an earlier reading recorded of its pages stays.
    if (f.failure == read_failure::busy) continue;
    record_scanned_pages(conn, rows, f.file_id, f.mod_time, reading.scanned_pages);
  }
}

void derived_data_observer::index_cleared(db::connection&) {}

std::vector<std::shared_ptr<batch_observer>> standard_observers(std::vector<std::string> roots) {
  return {std::make_shared<derived_data_observer>(),
          std::make_shared<document_fields_observer>(std::move(roots))};
}

}  // namespace velmora::indexing

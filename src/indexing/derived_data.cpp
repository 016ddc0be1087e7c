#include "indexing/derived_data.hpp"

#include "db/database.hpp"
#include "indexing/document_fields.hpp"
#include "indexing/library_health.hpp"
#include "indexing/scanned_pages.hpp"

namespace velmora::indexing {

void derived_data_observer::batch_written(db::connection& conn, const batch_contents& batch) {
  for (const batch_file& f : batch.files) {
    record_file_health(conn, f.file_id, f.reading);
    // A busy file was not read: what an earlier reading recorded of its pages stays.
    if (f.reading.failure == health_reason::busy) continue;
    record_scanned_pages(conn, batch.page_rows, f.file_id, f.mod_time, f.reading.scanned_pages);
  }
}

std::vector<std::shared_ptr<batch_observer>> standard_observers(std::vector<std::string> roots) {
  return {std::make_shared<derived_data_observer>(),
          std::make_shared<document_fields_observer>(std::move(roots))};
}

}  // namespace velmora::indexing

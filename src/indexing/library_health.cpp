#include "indexing/library_health.hpp"

namespace velmora::indexing {

namespace {

constexpr std::string_view delete_health = "DELETE FROM file_health WHERE file_id=?";
constexpr std::string_view insert_health =
    "INSERT INTO file_health (file_id, reason, message, page_count, pages_without_text) "
    "VALUES (?, ?, ?, ?, ?)";

// The join leaves out health rows whose file is no longer in `files`.
constexpr std::string_view count_reasons =
    "SELECT h.reason, count(*) FROM file_health h JOIN files f ON f.id = h.file_id "
    "GROUP BY h.reason";
// With the recognised pages of each file that still has the time they were read at.
constexpr std::string_view list_files =
    "SELECT f.path, h.reason, h.message, h.page_count, h.pages_without_text, "
    "(SELECT count(*) FROM scanned_pages s WHERE s.file_id = f.id AND s.state = 1 "
    "AND s.mod_time IS f.mod_time) "
    "FROM file_health h JOIN files f ON f.id = h.file_id "
    "WHERE ? IS NULL OR h.reason = ? ORDER BY f.path";

constexpr std::string_view count_busy =
    "SELECT count(*) FROM file_health h JOIN files f ON f.id = h.file_id WHERE h.reason = ?";
constexpr std::string_view list_busy =
    "SELECT f.path, h.message FROM file_health h JOIN files f ON f.id = h.file_id "
    "WHERE h.reason = ? ORDER BY f.path";

// Page rows of no file. A row's rowid holds its file's id above its low 20 bits (page_rowid),
// and the table's own list of row sizes holds one small row per page: counted from it without
// reading a page text. Rows stored before the rowids held file ids have rowids below 2^20 (no
// file has id 0): those are judged by their file_id, read through the rowid range.
constexpr std::string_view count_orphans_by_rowid =
    "SELECT count(*) FROM pages_docsize WHERE id >= ? AND (id >> 20) NOT IN (SELECT id FROM files)";
constexpr std::string_view count_older_orphans =
    "SELECT count(*) FROM pages WHERE rowid < ? AND file_id NOT IN (SELECT id FROM files)";

std::int64_t count_orphan_pages(db::connection& conn) {
  constexpr std::int64_t first_file_rowid = page_rowid(1, 0);
  try {
    std::int64_t count = 0;
    auto by_rowid = conn.prepare(count_orphans_by_rowid);
    by_rowid.bind(1, first_file_rowid);
    if (by_rowid.step()) count += by_rowid.column_int64(0);
    auto older = conn.prepare(count_older_orphans);
    older.bind(1, first_file_rowid);
    if (older.step()) count += older.column_int64(0);
    return count;
  } catch (const db::db_error&) {
    return 0;  // no pages table (an SQLite without FTS5): no rows of any file
  }
}

}  // namespace

std::optional<health_reason> health_of(const file_reading& reading) {
  if (reading.failure) return reading.failure;
  // A file cut off in the middle may open "repaired" with no page at all.
  if (reading.page_count == 0) return health_reason::damaged;
  if (reading.pages_with_text() == 0) return health_reason::no_text;
  if (!reading.scanned_pages.empty()) return health_reason::partial_text;
  return std::nullopt;
}

void record_file_health(db::connection& conn, std::int64_t file_id, const file_reading& reading) {
  conn.prepare(delete_health).bind(1, file_id).run();
  const std::optional<health_reason> reason = health_of(reading);
  if (!reason) return;
  const int without_text = *reason == health_reason::partial_text
                               ? static_cast<int>(reading.scanned_pages.size())
                               : reading.page_count - reading.pages_with_text();
  conn.prepare(insert_health)
      .bind(1, file_id)
      .bind(2, reason_name(*reason))
      .bind(3, reading.message.empty() && reading.page_count == 0 ? "the document has no pages"
                                                                  : reading.message)
      .bind(4, reading.page_count)
      .bind(5, without_text)
      .run();
}

std::int64_t count_busy_files(const std::filesystem::path& db_path) {
  db::connection conn(db_path);
  auto count = conn.prepare(count_busy);
  count.bind(1, reason_name(health_reason::busy));
  return count.step() ? count.column_int64(0) : 0;
}

library_health read_library_health(const std::filesystem::path& db_path,
                                   std::optional<health_reason> only) {
  db::connection conn(db_path);
  library_health health;
  {
    auto counts = conn.prepare(count_reasons);
    while (counts.step()) {
      if (const auto reason = reason_from_name(counts.column_text(0)))
        health.counts[static_cast<std::size_t>(*reason)] = counts.column_int64(1);
    }
  }
  auto files = conn.prepare(list_files);
  if (only) files.bind(1, reason_name(*only)).bind(2, reason_name(*only));
  else files.bind_null(1).bind_null(2);
  while (files.step()) {
    const auto reason = reason_from_name(files.column_text(1));
    if (!reason) continue;
    unread_file f;
    f.path = files.column_text(0);
    f.reason = *reason;
    f.message = files.column_text(2);
    f.page_count = static_cast<int>(files.column_int64(3));
    f.pages_without_text = static_cast<int>(files.column_int64(4));
    f.pages_recognised = static_cast<int>(files.column_int64(5));
    health.files.push_back(std::move(f));
  }
  auto busy = conn.prepare(list_busy);
  busy.bind(1, reason_name(health_reason::busy));
  while (busy.step()) {
    unread_file f;
    f.path = busy.column_text(0);
    f.reason = health_reason::busy;
    f.message = busy.column_text(1);
    health.busy.push_back(std::move(f));
  }
  health.orphan_pages = count_orphan_pages(conn);
  return health;
}

}  // namespace velmora::indexing

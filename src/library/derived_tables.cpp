/*
 * Defines two tables of per-file findings and the trigger that clears them, and creates all three
 * on request.
 */
#include "library/derived_tables.hpp"

namespace velmora::library {

const std::string_view create_file_health_sql =
    "CREATE TABLE IF NOT EXISTS file_health (file_id INTEGER PRIMARY KEY, reason TEXT NOT NULL, "
    "message TEXT NOT NULL, page_count INTEGER NOT NULL, pages_without_text INTEGER NOT NULL)";
// Without a rowid the rows are stored in key order, so a file's pages lie together, sorted by
// number.
const std::string_view create_scanned_pages_sql =
    "CREATE TABLE IF NOT EXISTS scanned_pages (file_id INTEGER NOT NULL, page_num INTEGER NOT "
    "NULL, mod_time REAL, state INTEGER NOT NULL DEFAULT 0, words BLOB, "
    "PRIMARY KEY (file_id, page_num)) WITHOUT ROWID";
const std::string_view create_derived_rows_trigger_sql =
    "CREATE TRIGGER IF NOT EXISTS derived_rows_leave_with_their_file AFTER DELETE ON files "
    "BEGIN DELETE FROM file_health WHERE file_id = old.id; "
    "DELETE FROM scanned_pages WHERE file_id = old.id; END";

// `files` must already exist, since the trigger is attached to it. Repeated calls are harmless,
// but a table that exists keeps its columns.
void create_derived_tables(db::connection& conn) {
  conn.exec(create_file_health_sql);
  conn.exec(create_scanned_pages_sql);
  conn.exec(create_derived_rows_trigger_sql);
}

}  // namespace velmora::library

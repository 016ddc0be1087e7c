#include "library/library_db.hpp"

#include "db/database.hpp"
#include "library/derived_tables.hpp"

namespace velmora::library {

// Three lines joined by line feeds; the second and third each begin with 20 spaces.
const std::string_view create_files_sql =
    "CREATE TABLE IF NOT EXISTS files (\n"
    "                    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                    path TEXT UNIQUE, filename TEXT, mod_time REAL, scanned INTEGER DEFAULT "
    "0)";
const std::string_view create_pages_sql =
    "CREATE VIRTUAL TABLE IF NOT EXISTS pages USING fts5(file_id UNINDEXED, page_num UNINDEXED, "
    "content)";
const std::string_view create_favorites_sql =
    "CREATE TABLE IF NOT EXISTS favorites (path TEXT PRIMARY KEY)";
const std::string_view create_history_sql =
    "CREATE TABLE IF NOT EXISTS history (path TEXT PRIMARY KEY, last_access REAL)";

void init_db(const std::filesystem::path& db_path) {
  db::connection conn(db_path);
  // The journal mode is stored in the database file, so every later connection uses WAL.
  conn.exec("PRAGMA journal_mode=WAL");
  conn.exec(create_files_sql);
  try {
    conn.exec(create_pages_sql);
  } catch (const db::db_error&) {
    // Without FTS5 the program runs without a full-text table: indexing batches fail and
    // searches answer empty lists.
  }
  conn.exec(create_favorites_sql);
  conn.exec(create_history_sql);
  // Tables of our own beside the four, created the same way.
  create_derived_tables(conn);
}

}  // namespace velmora::library

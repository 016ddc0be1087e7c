/*
 * Keeps the library's SQL as constants and runs the start-up part of it in init_db. The statements
 * run there all carry IF NOT EXISTS, so a repeated start-up changes nothing that is already in
 * place. The plain CREATE statements are for tables made anew: they fail while the old table still
 * stands, so the matching drop has to come first.
 */
#include "schema/tables.hpp"

#include "db/database.hpp"

namespace velmora::schema {

// AUTOINCREMENT keeps SQLite from giving a deleted file's id to a new one, so a row left behind
// under an old id cannot attach itself to another file.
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

const std::string_view create_file_health_sql =
    "CREATE TABLE IF NOT EXISTS file_health (file_id INTEGER PRIMARY KEY, reason TEXT NOT NULL, "
    "message TEXT NOT NULL, page_count INTEGER NOT NULL, pages_without_text INTEGER NOT NULL)";
// With the key as the table's own order, a file's pages lie together, and the trigger's delete by
// `file_id` finds them through the key's first column.
const std::string_view create_scanned_pages_sql =
    "CREATE TABLE IF NOT EXISTS scanned_pages (file_id INTEGER NOT NULL, page_num INTEGER NOT "
    "NULL, mod_time REAL, state INTEGER NOT NULL DEFAULT 0, words BLOB, "
    "PRIMARY KEY (file_id, page_num)) WITHOUT ROWID";
const std::string_view create_derived_rows_trigger_sql =
    "CREATE TRIGGER IF NOT EXISTS derived_rows_leave_with_their_file AFTER DELETE ON files "
    "BEGIN DELETE FROM file_health WHERE file_id = old.id; "
    "DELETE FROM scanned_pages WHERE file_id = old.id; END";

const std::string_view drop_pages_sql = "DROP TABLE IF EXISTS pages";
const std::string_view create_pages_again_sql =
    "CREATE VIRTUAL TABLE pages USING fts5(file_id UNINDEXED, page_num UNINDEXED, content)";

// With external content the index holds no copy of the text: FTS5 fetches it from `pages` by
// rowid, and changes to `pages` do not reach the index by themselves.
const std::string_view create_page_words_sql =
    "CREATE VIRTUAL TABLE page_words USING fts5(content, content='pages', "
    "content_rowid='rowid', tokenize='word_forms line_breaks')";
// Must stay a literal part of create_page_words_sql, character for character, as it is meant to be
// found inside that statement.
const std::string_view page_words_form = "tokenize='word_forms line_breaks'";
const std::string_view drop_page_words_sql = "DROP TABLE IF EXISTS page_words";
const std::string_view create_page_words_build_sql =
    "CREATE TABLE page_words_build (next_rowid INTEGER)";
const std::string_view drop_page_words_build_sql = "DROP TABLE IF EXISTS page_words_build";

const std::string_view create_document_fields_sql =
    "CREATE VIRTUAL TABLE document_fields USING fts5(name, name_parts, folders, title, author, "
    "subject, keywords, tokenize='word_forms')";
const std::string_view drop_document_fields_sql = "DROP TABLE IF EXISTS document_fields";
const std::string_view create_document_fields_build_sql =
    "CREATE TABLE document_fields_build (next_file INTEGER)";
const std::string_view drop_document_fields_build_sql =
    "DROP TABLE IF EXISTS document_fields_build";

void init_db(const std::filesystem::path& db_path) {
  db::connection conn(db_path);
  // The journal mode is stored in the database file, so every later connection uses WAL.
  conn.exec("PRAGMA journal_mode=WAL");
  // Has to precede the trigger below, which SQLite can only create on an existing table. No
  // transaction spans these statements: after a failure the earlier tables remain, and the next
  // run adds the rest.
  conn.exec(create_files_sql);
  try {
    conn.exec(create_pages_sql);
  } catch (const db::db_error&) {
    // Without FTS5 the program runs without a full-text table: indexing batches fail and
    // searches answer empty lists.
  }
  conn.exec(create_favorites_sql);
  conn.exec(create_history_sql);
  conn.exec(create_file_health_sql);
  conn.exec(create_scanned_pages_sql);
  conn.exec(create_derived_rows_trigger_sql);
}

}  // namespace velmora::schema

#pragma once
// Creates the library database's tables the way start-up does, for tests of the lists.

#include <filesystem>

#include "common/database.hpp"

namespace velmora::testing {

inline void create_library_schema(const std::filesystem::path& db_path) {
  db::connection conn(db_path);
  conn.exec("PRAGMA journal_mode=WAL");
  conn.exec(
      "CREATE TABLE IF NOT EXISTS files (\n"
      "                    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
      "                    path TEXT UNIQUE, filename TEXT, mod_time REAL, scanned INTEGER DEFAULT 0)");
  conn.exec(
      "CREATE VIRTUAL TABLE IF NOT EXISTS pages USING fts5(file_id UNINDEXED, page_num UNINDEXED, "
      "content)");
  conn.exec("CREATE TABLE IF NOT EXISTS favorites (path TEXT PRIMARY KEY)");
  conn.exec("CREATE TABLE IF NOT EXISTS history (path TEXT PRIMARY KEY, last_access REAL)");
}

}  // namespace velmora::testing

#pragma once
// The library database: the schema of library.db and how it is created.

#include <filesystem>
#include <string_view>

namespace velmora::library {

// The schema statements, sent to SQLite exactly as written here.
extern const std::string_view create_files_sql;
extern const std::string_view create_pages_sql;
extern const std::string_view create_favorites_sql;
extern const std::string_view create_history_sql;

// Creates library.db at `db_path` when it is missing, puts it in WAL mode and creates the four
// tables, then the derived tables (derived_tables.hpp), where they do not exist yet; existing tables and their rows are left as they are. A
// failure to create the full-text table `pages` (an SQLite without FTS5) is passed over; any
// other failure throws db::db_error with SQLite's message.
void init_db(const std::filesystem::path& db_path);

}  // namespace velmora::library

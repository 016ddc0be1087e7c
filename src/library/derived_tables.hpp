#pragma once
// Tables of Velmora's own beside the library's four, holding what reading the files found out:
// why a file could not be read (`file_health`), and the scanned pages whose text is to be
// recognised or has been (`scanned_pages`). Both are keyed by the file's id; the rows of a file
// leave with its `files` row.

#include <string_view>

#include "db/database.hpp"

namespace velmora::library {

// One row per file that the last reading could not read whole: the reason (one of the names of
// indexing::health_reason), MuPDF's message where there is one, the page count and how many
// pages had no text.
extern const std::string_view create_file_health_sql;
// One row per page that had no text of its own while an image covers most of it: the
// modification time of the file as read, the state of its recognition (0 waiting, 1 recognised,
// 2 failed, 3 not a scan after all) and the recognised words in their stored form.
extern const std::string_view create_scanned_pages_sql;
// Deletes a file's rows of both tables with its `files` row.
extern const std::string_view create_derived_rows_trigger_sql;

// Creates the tables and the trigger where they do not exist yet. Throws db::db_error.
void create_derived_tables(db::connection& conn);

}  // namespace velmora::library

#pragma once
// The tables of library.db: every statement that creates one (or drops one to create it again),
// sent to SQLite exactly as written here, and the creation of the library at start-up.
//
// The library's four tables are created by every start-up where they are missing: the files
// (`files`), their page texts (`pages`), the favourites and the history. Beside them the tables
// of what reading the files found out (`file_health`, `scanned_pages`), created the same way,
// and the two indexes that the word-forms search reads, which a library from before them gets
// from a start-up build instead (upgrades.hpp): `page_words` and `document_fields`, each with
// the table of its build's mark while that build goes.

#include <filesystem>
#include <string_view>

namespace velmora::schema {

// One row per PDF file that the last scan found; "scanned" 1 once the indexer has read it. Three
// lines joined by line feeds; the second and third each begin with 20 spaces.
extern const std::string_view create_files_sql;
// The full-text index of page texts, one row per page with text, with SQLite's default
// tokenizer. The indexer inserts its rows by position and the search names `content` by its
// position, 2: the column order is fixed.
extern const std::string_view create_pages_sql;
extern const std::string_view create_favorites_sql;
extern const std::string_view create_history_sql;

// One row per file that the last reading could not read whole: the reason (one of the names of
// indexing::health_reason), MuPDF's message where there is one, the page count and how many
// pages had no text.
extern const std::string_view create_file_health_sql;
// One row per page that had no text of its own while an image covers most of it: the
// modification time of the file as read, the state of its recognition (0 waiting, 1 recognised,
// 2 failed, 3 not a scan after all) and the recognised words in their stored form.
extern const std::string_view create_scanned_pages_sql;
// Deletes a file's rows of both tables above with its `files` row.
extern const std::string_view create_derived_rows_trigger_sql;

// The reset of the index drops `pages` and creates it again, the same table as start-up's.
extern const std::string_view drop_pages_sql;
extern const std::string_view create_pages_again_sql;

// The word-forms index: a second FTS5 index over the page texts of `pages`, its external
// content, made with the tokenizer "word_forms" (words/tokenizer.hpp) and its option
// "line_breaks". An index that an earlier version made has the tokenizer without the option:
// its statement does not hold `page_words_form`.
extern const std::string_view create_page_words_sql;
extern const std::string_view page_words_form;
extern const std::string_view drop_page_words_sql;
// The mark of its start-up build: one row, the first rowid of `pages` not indexed yet.
extern const std::string_view create_page_words_build_sql;
extern const std::string_view drop_page_words_build_sql;

// The document fields: one FTS5 row per file, its rowid the file's id, made with the tokenizer
// "word_forms".
extern const std::string_view create_document_fields_sql;
extern const std::string_view drop_document_fields_sql;
// The mark of its start-up build: one row, the first file id that the build has not reached.
extern const std::string_view create_document_fields_build_sql;
extern const std::string_view drop_document_fields_build_sql;

// Creates library.db at `db_path` when it is missing, puts it in WAL mode and creates the
// library's four tables, then `file_health`, `scanned_pages` and their trigger, where they do not
// exist yet; existing tables and their rows are left as they are. A failure to create the
// full-text table `pages` (an SQLite without FTS5) is passed over; any other failure throws
// db::db_error with SQLite's message.
void init_db(const std::filesystem::path& db_path);

}  // namespace velmora::schema

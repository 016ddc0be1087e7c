#pragma once
// Page texts stored by an earlier version of the indexer. That version stored MuPDF's plain
// text, in which right-to-left lines often read backwards or lack their word spaces; the indexer
// now stores the text in reading order. Every file with such a text is read again by the next
// indexing run, which the page starts as usual: this only marks the files.
//
// The database records the form of its page texts in SQLite's "PRAGMA user_version": 0 for a
// database from before reading order, `reading_order_texts` once its right-to-left files are
// marked (a new database gets it at its first start-up, having no old texts to mark).

#include <cstdint>
#include <filesystem>
#include <optional>

#include "db/database.hpp"

namespace velmora::indexing {

constexpr int reading_order_texts = 1;

// Once per database: marks every file whose stored page texts hold a right-to-left character
// unindexed ("scanned" 0) and sets the user version to `reading_order_texts`, both in one
// transaction. Returns the number of files marked, or nothing when the database already had
// that version. A database without the full-text table has nothing to mark and only gets the
// version. Throws db::db_error (a locked or read-only database); nothing is changed then.
// Reads the page texts one row at a time and before taking the write lock: the lock is held only
// for the marking.
std::optional<std::int64_t> mark_right_to_left_files(db::connection& conn);

// The start-up step, on a thread of its own: the marking above on a connection of its own.
// Never throws: a failure prints the line "Stored Text Upgrade Error: {e}" and leaves the
// database as it was, so that the next start-up tries again.
void upgrade_stored_texts(const std::filesystem::path& db_path) noexcept;

}  // namespace velmora::indexing

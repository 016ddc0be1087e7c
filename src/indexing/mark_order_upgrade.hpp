#pragma once
// Page texts of pointed Hebrew and Arabic stored by an earlier version of the indexer. That
// version joined a mark drawn without advance to the letter its drawing point fell on, which in
// the PDFs of Chromium (and of other producers that shape with HarfBuzz) is often the letter
// beside its own, and kept a letter's marks in their drawing order; the indexer now keeps each
// mark on its letter, in Unicode's canonical order. Finding such a text was not hindered (the
// word-forms index leaves the marks out), but its snippets read wrongly. Every file with such a
// text is read again by the next indexing run, which the page starts as usual: this only marks
// the files.
//
// The step comes after the health upgrade (health_upgrade.hpp) on the same thread and takes the
// next user version, `canonical_marks`: it runs only on a library at the version before.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "db/database.hpp"

namespace velmora::indexing {

constexpr int canonical_marks = 3;

// Once per database at user version canonical_marks - 1: marks every file whose stored page
// texts hold a right-to-left mark unindexed ("scanned" 0) and sets the user version to
// canonical_marks, in one transaction. Returns the number of files marked, or nothing when the
// database is at another version. Reads the page texts one row at a time, before taking the
// write lock. Throws db::db_error; nothing is changed then.
std::optional<std::int64_t> mark_pointed_files(db::connection& conn);

// The start-up step, on the upgrade thread after the health upgrade. Never throws: a failure
// prints "Mark Order Upgrade Error: {e}" and leaves the database as it was, for the next
// start-up to try again.
void upgrade_mark_order(const std::filesystem::path& db_path) noexcept;

}  // namespace velmora::indexing

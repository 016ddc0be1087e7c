#pragma once
// Libraries indexed before the library's health was kept. Their files that gave no page text at
// all (scans, drawings, files that could not be read) carry no reason, and their scanned pages
// are not known: each such file is marked unindexed once, so that the next indexing run, which
// the page starts as usual, reads it again and records both.
//
// The step comes after the stored-text upgrade (stored_text_upgrade.hpp) on the same thread and
// takes the next user version, `health_kept`: it runs only on a library at the version before.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "db/database.hpp"

namespace velmora::indexing {

constexpr int health_kept = 2;

// Once per database at user version health_kept - 1: marks every indexed file without a page row
// and without a reason unindexed and sets the user version to health_kept, in one transaction.
// Returns the number of files marked, or nothing when the database is at another version. Reads
// the page rows' file ids before taking the write lock. Throws db::db_error; nothing is changed
// then.
std::optional<std::int64_t> mark_unexplained_files(db::connection& conn);

// The start-up step, on the upgrade thread after the stored-text upgrade. Never throws: a
// failure prints "Health Upgrade Error: {e}" and leaves the database as it was, for the next
// start-up to try again.
void upgrade_library_health(const std::filesystem::path& db_path) noexcept;

}  // namespace velmora::indexing

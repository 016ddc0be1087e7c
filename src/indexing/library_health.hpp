#pragma once
// The library's health: for every file that the last reading could not read whole, why. The
// reasons are kept in the table `file_health`, one row per file, written with the file's page
// texts and cleared when the file is read whole again or leaves the library.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "indexing/document_reading.hpp"
#include "indexing/health_reason.hpp"

namespace velmora::indexing {

// The reason a reading (document_reading.hpp) gives the file, if any: its failure, else damaged
// for a document without pages, else no_text when no page has text, else partial_text when some
// pages are scans without text.
std::optional<health_reason> health_of(const file_reading& reading);

// Inside the transaction that writes the file's page rows: replaces the file's row of
// `file_health` by what `reading` says (no row for a file read whole). Throws db::db_error.
void record_file_health(db::connection& conn, std::int64_t file_id, const file_reading& reading);

struct unread_file {
  std::string path;
  health_reason reason = health_reason::damaged;
  std::string message;
  int page_count = 0;
  int pages_without_text = 0;
  // Scanned pages whose text has been recognised since.
  int pages_recognised = 0;
};

struct library_health {
  // Files per reason, in the order of all_health_reasons.
  std::array<std::int64_t, all_health_reasons.size()> counts{};
  // The files, by path; of one reason only when the caller asked for one.
  std::vector<unread_file> files;
  // The files whose last reading found them busy, by path (their reason and message only).
  std::vector<unread_file> busy;
  // Page rows that belong to no file of the library: left behind by files that left it (moved,
  // renamed, deleted, their root removed), as the library keeps them until a reset.
  std::int64_t orphan_pages = 0;

  std::int64_t count(health_reason reason) const {
    return counts[static_cast<std::size_t>(reason)];
  }
};

// The files of the library whose last reading found them busy. Opens its own connection. Throws
// db::db_error when the database cannot be read.
std::int64_t count_busy_files(const std::filesystem::path& db_path);

// The health of the library files (rows of `files` only), and the page rows of no file. Opens its
// own connection. Throws db::db_error when the database cannot be read.
library_health read_library_health(const std::filesystem::path& db_path,
                                   std::optional<health_reason> only = std::nullopt);

}  // namespace velmora::indexing

#pragma once
// The library's health: for every file that the last reading could not read whole, why. The
// reasons are kept in the table `file_health`, one row per file, written with the file's page
// texts and cleared when the file is read whole again or leaves the library.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"

namespace velmora::indexing {

enum class health_reason {
  needs_password,  // locked with a user password
  damaged,         // MuPDF could not open it or one of its pages (its message kept)
  too_large,       // reading it needed more than the memory cap
  too_slow,        // a page ran past the page time limit
  no_text,         // read whole, but no page has text (scans, drawings)
  partial_text,    // read whole, but some pages are scans without text
  // Could not be opened now (another program holds it, or permission is refused): read again by
  // every run until it opens. Listed apart from the reasons above, which all_health_reasons
  // counts (`library_health::busy`).
  busy,
};

// The reasons the health counts, each file once.
constexpr std::array<health_reason, 6> all_health_reasons{
    health_reason::needs_password, health_reason::damaged, health_reason::too_large,
    health_reason::too_slow,       health_reason::no_text, health_reason::partial_text};

// The reason's name as stored and as the page sees it: "needs_password", "damaged", ..., "busy".
std::string_view reason_name(health_reason reason);
// One of all_health_reasons by its name; nothing for any other name ("busy" among them).
std::optional<health_reason> reason_from_name(std::string_view name);

// What reading one file found out besides its page texts.
struct file_reading {
  // Set when reading failed; the failure's own text in `message`.
  std::optional<health_reason> failure;
  std::string message;
  int page_count = 0;              // pages of the document, 0 when it did not open
  int pages_with_text = 0;         // pages that got a row
  std::vector<int> scanned_pages;  // pages without text under an image (see scanned_pages.hpp)
};

// The reason a reading gives the file, if any: its failure, else damaged for a document without
// pages, else no_text when no page has text, else partial_text when some pages are scans
// without text.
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

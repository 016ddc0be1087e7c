/*
 * Logs opened documents with the time and lists the latest ones. Writing swallows its failures,
 * while listing passes them on to the caller.
 */
#include "lists/history.hpp"

#include <chrono>

#include "db/database.hpp"

namespace velmora::lists {

namespace {

constexpr std::string_view log_opened_sql =
    "INSERT OR REPLACE INTO history (path, last_access) VALUES (?, ?)";
constexpr std::string_view recent_history_sql =
    "SELECT path FROM history ORDER BY last_access DESC LIMIT 50";

// Wall-clock time, so that rows written by earlier runs compare with new ones. The fraction is
// kept: openings at 10.2 and 10.7 still sort apart.
double seconds_since_epoch() {
  using seconds = std::chrono::duration<double>;
  return std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void log_opened(const std::filesystem::path& db_path, std::string_view library_path) noexcept {
  if (library_path.empty()) return;
  try {
    db::connection conn(db_path);
    conn.prepare(log_opened_sql).bind(1, library_path).bind(2, seconds_since_epoch()).run();
  } catch (...) {
    // The history is a convenience: a failed log is dropped without a trace.
  }
}

entry_list recent_history(const std::filesystem::path& db_path) {
  return read_entries(db_path, recent_history_sql);
}

}  // namespace velmora::lists

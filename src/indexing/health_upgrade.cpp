#include "indexing/health_upgrade.hpp"

#include <string_view>
#include <unordered_set>
#include <vector>

#include "indexing/library_version.hpp"
#include "messages/message_line.hpp"

namespace velmora::indexing {

namespace {

// A pragma takes no bound parameters: the version is a constant of this program.
constexpr std::string_view write_version = "PRAGMA user_version=2";
static_assert(health_kept == 2, "write_version names the version");
constexpr std::string_view files_with_rows = "SELECT DISTINCT file_id FROM pages";
constexpr std::string_view indexed_files = "SELECT id FROM files WHERE scanned = 1";
constexpr std::string_view mark_unexplained =
    "UPDATE files SET scanned=0 WHERE id=? AND scanned=1 "
    "AND NOT EXISTS (SELECT 1 FROM file_health WHERE file_id=?)";

}  // namespace

std::optional<std::int64_t> mark_unexplained_files(db::connection& conn) {
  if (user_version(conn) != health_kept - 1) return std::nullopt;
  // Read with no transaction open: the read holds no lock that writers wait for.
  std::unordered_set<std::int64_t> with_rows;
  if (has_pages_table(conn)) {
    auto rows = conn.prepare(files_with_rows);
    while (rows.step()) with_rows.insert(rows.column_int64(0));
  }
  std::vector<std::int64_t> unexplained;
  {
    auto files = conn.prepare(indexed_files);
    while (files.step())
      if (!with_rows.contains(files.column_int64(0))) unexplained.push_back(files.column_int64(0));
  }

  db::transaction marking(conn, db::transaction::kind::immediate);
  // Another start-up of the same library may have done it while this one read.
  if (user_version(conn) != health_kept - 1) return std::nullopt;
  std::int64_t marked = 0;
  auto mark = conn.prepare(mark_unexplained);
  for (const std::int64_t id : unexplained) {
    mark.bind(1, id).bind(2, id).run();
    marked += conn.changes();
    mark.reset();
  }
  conn.exec(write_version);
  marking.commit();
  return marked;
}

void upgrade_library_health(const std::filesystem::path& db_path) noexcept {
  try {
    db::connection conn(db_path);
    mark_unexplained_files(conn);
  } catch (const std::exception& e) {
    messages::print_message_line("Health Upgrade Error: ", e.what());
  }
}

}  // namespace velmora::indexing

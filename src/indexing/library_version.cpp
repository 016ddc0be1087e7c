/*
 * Reads the state that decides whether an upgrade runs, then tests the version again inside the
 * writing transaction, so that two start-ups cannot both apply it.
 */
#include "indexing/library_version.hpp"

#include <string_view>

namespace velmora::indexing {

namespace {

constexpr std::string_view read_version = "PRAGMA user_version";
constexpr std::string_view find_pages_table =
    "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='pages'";
constexpr std::string_view mark_unindexed = "UPDATE files SET scanned=0 WHERE id=?";

}  // namespace

std::int64_t user_version(db::connection& conn) {
  auto query = conn.prepare(read_version);
  return query.step() ? query.column_int64(0) : 0;
}

bool has_pages_table(db::connection& conn) {
  auto query = conn.prepare(find_pages_table);
  return query.step() && query.column_int64(0) > 0;
}

std::optional<std::int64_t> mark_unindexed_and_raise_version(
    db::connection& conn, const std::vector<std::int64_t>& ids,
    const std::function<bool(std::int64_t)>& due, std::string_view write_version) {
  db::transaction marking(conn, db::transaction::kind::immediate);
  // Tested under the write lock, so the version cannot change between this test and the commit.
  if (!due(user_version(conn))) return std::nullopt;
  std::int64_t marked = 0;
  auto mark = conn.prepare(mark_unindexed);
  for (const std::int64_t id : ids) {
    mark.bind(1, id).run();
    // Counts rows matched, even those already at 0: ids 4 and 9 with no row for 9 give 1.
    marked += conn.changes();
    mark.reset();
  }
  // The version is stored transactionally, so it commits together with the marks.
  conn.exec(write_version);
  marking.commit();
  return marked;
}

}  // namespace velmora::indexing

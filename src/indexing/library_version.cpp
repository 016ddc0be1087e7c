/*
 * Answers two questions about an open database, its version number and whether it has a pages
 * table, with one read-only query each.
 */
#include "indexing/library_version.hpp"

#include <string_view>

namespace velmora::indexing {

namespace {

constexpr std::string_view read_version = "PRAGMA user_version";
constexpr std::string_view find_pages_table =
    "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='pages'";

}  // namespace

std::int64_t user_version(db::connection& conn) {
  auto query = conn.prepare(read_version);
  // SQLite reports 0 for a database whose version was never set.
  return query.step() ? query.column_int64(0) : 0;
}

bool has_pages_table(db::connection& conn) {
  // SQLite lists virtual tables with type 'table' too, so the full-text `pages` is found.
  auto query = conn.prepare(find_pages_table);
  return query.step() && query.column_int64(0) > 0;
}

}  // namespace velmora::indexing

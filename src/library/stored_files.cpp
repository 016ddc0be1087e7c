#include "library/stored_files.hpp"

#include <string>

#include "db/database.hpp"

namespace velmora::library {

namespace {

// The paths below a folder are those from "folder/" up to, not including, "folder0" ('0'
// follows '/'): a range of the unique index on `path`.
constexpr std::string_view count_paths_between =
    "SELECT count(*) FROM files WHERE path >= ? AND path < ?";

}  // namespace

std::int64_t count_files_below(const std::filesystem::path& db_path, std::string_view folder) {
  std::string first(folder);
  if (!first.ends_with('/')) first += '/';
  std::string past = first;
  past.back() = static_cast<char>('/' + 1);
  db::connection conn(db_path);
  auto count = conn.prepare(count_paths_between);
  count.bind(1, first).bind(2, past);
  return count.step() ? count.column_int64(0) : 0;
}

}  // namespace velmora::library

/*
 * Decides by an exact-match lookup in `files` whether a path belongs to the library, and
 * separately converts such a path for file access; the conversion itself does not consult the
 * database.
 */
#include "documents/library_files.hpp"

#include <string>

#include "common/database.hpp"
#include "common/text.hpp"

namespace velmora::documents {

namespace {

constexpr std::string_view find_file_sql = "SELECT 1 FROM files WHERE path=?";

}  // namespace

bool is_library_file(const std::filesystem::path& db_path, std::string_view library_path) {
  db::connection conn(db_path);
  auto find = conn.prepare(find_file_sql);
  find.bind(1, library_path);
  return find.step();
}

std::filesystem::path file_path_of(std::string_view library_path) {
  return path_from_utf8(library_path);
}

}  // namespace velmora::documents

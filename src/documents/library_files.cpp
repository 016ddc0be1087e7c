/*
 * Checks a library path against the `files` table and then the disk, in that order, so that the
 * file system is asked only about paths the library lists.
 */
#include "documents/library_files.hpp"

#include <string>
#include <system_error>

#include "db/database.hpp"
#include "os/path_text.hpp"

namespace velmora::documents {

namespace {

constexpr std::string_view find_file_sql = "SELECT 1 FROM files WHERE path=?";

}  // namespace

bool is_library_file(const std::filesystem::path& db_path, std::string_view library_path) {
  db::connection conn(db_path);
  auto find = conn.prepare(find_file_sql);
  find.bind(1, library_path);
  // A first row is enough: step() is true when the path is listed.
  return find.step();
}

std::filesystem::path file_path_of(std::string_view library_path) {
  return os::path_from_utf8(library_path);
}

library_file_state library_file_state_of(const std::filesystem::path& db_path,
                                         std::string_view library_path) {
  library_file_state state;
  state.in_library = is_library_file(db_path, library_path);
  if (state.in_library) {
    // With an error_code the look-up reports failure as false instead of throwing.
    std::error_code error;
    state.exists = std::filesystem::is_regular_file(file_path_of(library_path), error);
  }
  return state;
}

}  // namespace velmora::documents

#include "documents/library_files.hpp"

#include <string>

#include "common/database.hpp"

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
  // Built from UTF-8 explicitly, so that non-ASCII names also come out right where the native
  // encoding is not UTF-8.
  return std::filesystem::path(std::u8string(library_path.begin(), library_path.end()));
}

}  // namespace velmora::documents

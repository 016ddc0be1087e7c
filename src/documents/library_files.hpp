#pragma once
// Which files document requests may read: only the PDFs of the library.

#include <filesystem>
#include <string_view>

namespace velmora::documents {

// True when `library_path` is, byte for byte, the path of a row of `files` in the database at
// `db_path`. Opens one library connection for the look-up. Throws db::db_error when the
// database cannot be read.
bool is_library_file(const std::filesystem::path& db_path, std::string_view library_path);

// The file-system path that a library path (UTF-8 text) names.
std::filesystem::path file_path_of(std::string_view library_path);

}  // namespace velmora::documents

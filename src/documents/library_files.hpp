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

// Whether a library path can still be opened: the library lists it, and a file stands at its
// place (a folder deleted, a drive unplugged or a file moved since the last scan leave none).
struct library_file_state {
  bool in_library = false;
  bool exists = false;  // only looked at for a library file
};

// Looks `library_path` up as is_library_file does, then at the file system. Throws
// db::db_error when the database cannot be read; a file that cannot be looked at counts as
// missing.
library_file_state library_file_state_of(const std::filesystem::path& db_path,
                                         std::string_view library_path);

}  // namespace velmora::documents

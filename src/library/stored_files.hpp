#pragma once
// Questions about the stored files of the library that no scan asks.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velmora::library {

// The files of the library (rows of `files`) that lie below `folder`, a normalised root or a
// folder's library path. Opens its own connection; answered from the index of paths. Throws
// db::db_error when the database cannot be read.
std::int64_t count_files_below(const std::filesystem::path& db_path, std::string_view folder);

}  // namespace velmora::library

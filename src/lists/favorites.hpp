#pragma once
// Favourite documents: library paths switched on and off one at a time. Favourites are not tied
// to the library's file table, so an entry outlives its file.

#include <filesystem>
#include <string_view>

#include "lists/list_entry.hpp"

namespace velmora::lists {

// Makes `library_path` a favourite when it is not one, and removes it when it is. Returns true
// when the path was added. Two toggles of one path at the same moment are serialised by the
// database: one adds, the other removes. Throws db::db_error on any other database failure
// (the database busy beyond the timeout, a failed delete or commit); nothing is changed then.
bool toggle_favorite(const std::filesystem::path& db_path, std::string_view library_path);

// Every favourite, in the order the database returns them. Throws db::db_error on failure.
entry_list list_favorites(const std::filesystem::path& db_path);

}  // namespace velmora::lists

#pragma once
// One entry of the favourites or history listing: a library path and its display name.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::lists {

struct list_entry {
  std::string path;
  std::string name;  // text::display_name(path): empty when the path ends in a separator

  bool operator==(const list_entry&) const = default;
};

using entry_list = std::vector<list_entry>;

// Runs a query whose first column is a library path, on a connection of its own, and gives one
// entry per row in the order the database returns them. Throws db::db_error on failure.
entry_list read_entries(const std::filesystem::path& db_path, std::string_view sql);

}  // namespace velmora::lists

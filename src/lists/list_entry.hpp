#pragma once
// One entry of the favourites or history listing: a library path and its display name.

#include <string>
#include <vector>

namespace velmora::lists {

struct list_entry {
  std::string path;
  std::string name;  // display_name(path): empty when the path ends in a separator

  bool operator==(const list_entry&) const = default;
};

using entry_list = std::vector<list_entry>;

}  // namespace velmora::lists

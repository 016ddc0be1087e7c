#pragma once
// The library tree and the flat list: the folder view of the library and the same PDFs as one
// list, built by each scan and kept only in the tree file `tree.json`.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json_form/json_form.hpp"

namespace velmora::library {

// One PDF as a walk met it: "n" its name, "p" its library path, "d" the folder label of the path.
struct flat_entry {
  std::string name;
  std::string path;
  std::string folder;
};

// Builds a flat-list entry for a file met at `library_path` under the name `file_name`.
flat_entry make_flat_entry(std::string file_name, std::string library_path);

class library_tree {
 public:
  library_tree();

  // Places every entry of `flat` whose library path lies inside the normalised `root` (the path
  // begins with the root and a forward slash, or with the root itself when it ends in one). All
  // of `flat` is looked at, entries of earlier roots included, so overlapping roots place some
  // files more than once. Folder nodes are made on the way to each file and reused by exact,
  // case-sensitive name; a file node is always appended.
  void place_root(std::string_view root, const std::vector<flat_entry>& flat);

  // The whole tree file text: {"tree": root node, "flat": [entries]} in the written form (one
  // line, ASCII only).
  std::string file_text(const std::vector<flat_entry>& flat) const;

 private:
  struct node {
    std::string name;
    bool is_folder = true;
    std::string path;  // file nodes only
    std::vector<node> children;
    // The first folder child of each name, so placing stays fast in wide folders.
    std::unordered_map<std::string, std::size_t> folder_children;
  };

  static void append_node(std::string& out, const node& n);

  node root_;
};

// Replaces `tree_file` as a whole with `text`, through a temporary file in `data_dir`. A reader
// sees the old or the new file, never a part. Throws std::runtime_error when writing fails; the
// previous file is then left whole.
void write_tree_file(const std::filesystem::path& tree_file, std::string_view text,
                     const std::filesystem::path& data_dir);

// The tree file's content, read afresh and parsed, or nothing when no tree file exists (no scan
// has ended yet). Throws when the file exists but cannot be read, is not UTF-8 JSON, or starts
// with a byte-order mark.
std::optional<json> read_tree_file(const std::filesystem::path& tree_file);

// The tree file's text as it stands, read afresh, or nothing when no tree file exists. Throws
// when the file exists but cannot be read or starts with a byte-order mark.
std::optional<std::string> read_tree_text(const std::filesystem::path& tree_file);

}  // namespace velmora::library

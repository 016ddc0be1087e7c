/*
 * Checks how a flat list of PDF entries becomes a folder tree, how tree and list are written
 * together as JSON text, and how that text is stored and read back. The placement tests go through
 * build, which places the roots one after another in a single library_tree and parses the
 * resulting text; shape then reduces the nodes to one short line. The file tests use
 * read_tree_file on a temporary directory, and the last one lets it run against repeated calls of
 * write_tree_file.
 */
#include "library/library_tree.hpp"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "library/tree_shape.hpp"

namespace velmora::library {
namespace {

namespace fs = std::filesystem;

std::string shape(const json& node) { return testing::tree_shape(node); }

std::vector<flat_entry> entries(std::initializer_list<const char*> paths) {
  std::vector<flat_entry> out;
  for (const char* path : paths) {
    const std::string p = path;
    // For a path without a slash rfind gives npos, and npos + 1 wraps to zero, so the whole path
    // becomes the name.
    out.push_back(make_flat_entry(p.substr(p.rfind('/') + 1), p));
  }
  return out;
}

// Places each root in turn over the whole list, as a scan does after each root's walk.
json build(const std::vector<std::string>& roots, const std::vector<flat_entry>& flat) {
  library_tree tree;
  // The roots share one tree, so a later root meets the folders that an earlier one has placed.
  for (const std::string& root : roots) tree.place_root(root, flat);
  return json::parse(tree.file_text(flat));
}

// Folders of the same name under the same parent are merged, but files are not. With one path
// listed twice and its root listed twice, each root places both entries, which gives 2 x 2 = 4
// nodes. For "C:/A" and then "C:/A/M", the first root gives M with two files and the second puts
// the same two files at the top. Nodes follow the order of roots and entries, not the alphabet.
TEST(library_tree, placement) {
  const struct {
    const char* name;
    std::vector<std::string> roots;
    std::vector<flat_entry> flat;
    std::string shape;
  } cases[] = {
      {"files of a folder before its subfolders",
       {"C:/Lib"},
       entries({"C:/Lib/a.pdf", "C:/Lib/sub/b.pdf"}),
       "a.pdf, sub[b.pdf]"},
      {"drive root", {"C:/"}, entries({"C:/x.pdf", "C:/Books/y.pdf"}), "x.pdf, Books[y.pdf]"},
      {"same folder under two roots is one node",
       {"D:/Work", "E:/Archive"},
       entries({"D:/Work/Reports/a.pdf", "E:/Archive/Reports/b.pdf"}),
       "Reports[a.pdf, b.pdf]"},
      {"folder names compared with letter case",
       {"D:/Work", "E:/Archive"},
       entries({"D:/Work/Math/a.pdf", "E:/Archive/math/b.pdf"}),
       "Math[a.pdf], math[b.pdf]"},
      {"a file node does not take a folder's place",
       {"C:/L"},
       entries({"C:/L/x.pdf", "C:/L/x.pdf/y.pdf", "C:/L/x.pdf/z.pdf"}),
       "x.pdf, x.pdf[y.pdf, z.pdf]"},
      {"a root is no prefix of its sibling",
       {"C:/Books", "C:/Books2"},
       entries({"C:/Books/a.pdf", "C:/Books2/b.pdf"}),
       "a.pdf, b.pdf"},
      {"sibling first",
       {"C:/Books2", "C:/Books"},
       entries({"C:/Books2/b.pdf", "C:/Books/a.pdf"}),
       "b.pdf, a.pdf"},
      {"root listed twice",
       {"C:/A", "C:/A"},
       entries({"C:/A/x.pdf", "C:/A/x.pdf"}),
       "x.pdf, x.pdf, x.pdf, x.pdf"},
      {"root, then a folder of it",
       {"C:/A", "C:/A/M"},
       entries({"C:/A/M/y.pdf", "C:/A/M/y.pdf"}),
       "M[y.pdf, y.pdf], y.pdf, y.pdf"},
      {"entries of no root", {"C:/Other"}, entries({"C:/A/x.pdf"}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What lies in a root goes straight under the top node, so the root's own folder name does not
    // show in the shape.
    EXPECT_EQ(shape(build(c.roots, c.flat).at("tree")), c.shape);
  }
}

TEST(library_tree, nodes_and_entries_carry_names_paths_and_folder_labels) {
  const std::vector<flat_entry> flat = entries({"C:/Lib/a.pdf", "C:/Lib/sub/b.pdf", "C:/c.pdf"});
  // "C:/Lib" is placed first, so its file and its subfolder take children 0 and 1, whatever "C:/"
  // adds after them.
  const json file = build({"C:/Lib", "C:/"}, flat);
  const json& tree = file.at("tree");
  EXPECT_EQ(tree.at("name"), "\xd7\xa1\xd7\xa4\xd7\xa8\xd7\x99\xd7\x9d");
  EXPECT_EQ(tree.at("type"), "folder");
  EXPECT_EQ(tree.at("children")[0],
            (json{{"name", "a.pdf"}, {"type", "file"}, {"path", "C:/Lib/a.pdf"}}));
  EXPECT_EQ(tree.at("children")[1].at("name"), "sub");
  // The label "d" is the last folder of the path, not the root it was found under. A file directly
  // on a drive has no such folder and gets "C:/".
  EXPECT_EQ(file.at("flat"), json::parse(R"([{"n": "a.pdf", "p": "C:/Lib/a.pdf", "d": "Lib"},
      {"n": "b.pdf", "p": "C:/Lib/sub/b.pdf", "d": "sub"},
      {"n": "c.pdf", "p": "C:/c.pdf", "d": "C:/"}])"));
}

TEST(library_tree, file_text_is_the_written_form) {
  // Hebrew, a character beyond U+FFFF, a quotation mark, a backslash and a tab.
  const std::vector<flat_entry> flat =
      entries({"/lib/\xd7\xa1\xd7\xa4\xd7\xa8/\xf0\x9f\x98\x80.pdf", "/lib/q\"b\\t\t.pdf"});
  library_tree tree;
  tree.place_root("/lib", flat);
  const std::string text = tree.file_text(flat);
  // Parsing the text and writing it again must give the same bytes, which ties file_text to the
  // spacing, escapes and key order of to_written_form.
  EXPECT_EQ(text, json_form::to_written_form(json::parse(text)));
  // A character beyond U+FFFF is escaped as a surrogate pair. For U+1F600, subtracting 0x10000
  // leaves 0xF600; its upper ten bits, 0x3D, give d83d and its lower ten, 0x200, give de00.
  EXPECT_NE(text.find("\"\\ud83d\\ude00.pdf\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"q\\\"b\\\\t\\t.pdf\""), std::string::npos) << text;
  // The range runs from blank to tilde, so the text holds neither raw UTF-8 bytes nor line breaks.
  for (const char c : text) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << text;
  EXPECT_TRUE(text.starts_with("{\"tree\": {\"name\": \"\\u05e1\\u05e4\\u05e8\\u05d9\\u05dd\", "));
}

TEST(library_tree, before_the_first_scan_there_is_no_tree_file) {
  testing::temp_dir dir;
  // A missing file is an ordinary state and gives an empty optional, unlike a damaged file, which
  // throws.
  EXPECT_FALSE(read_tree_file(dir / "tree.json").has_value());
}

TEST(library_tree, the_file_is_read_afresh) {
  testing::temp_dir dir;
  const fs::path file = dir / "tree.json";
  // The key "z" stands before "a" to show that members keep the file's order and are not sorted.
  testing::write_file(file, R"({"tree": {"name": "\u05e1", "z": 1, "a": 2}, "flat": []})");
  EXPECT_EQ(read_tree_file(file).value().dump(),
            "{\"tree\":{\"name\":\"\xd7\xa1\",\"z\":1,\"a\":2},\"flat\":[]}");
  // The second content has no "tree" member and is still returned, so reading does not check which
  // members are there.
  testing::write_file(file, R"({"flat": [1]})");
  EXPECT_EQ(read_tree_file(file).value().dump(), R"({"flat":[1]})");
}

TEST(library_tree, unreadable_tree_file_fails) {
  testing::temp_dir dir;
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"not JSON", "{\"tree\": "},
      {"empty", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"tree\": {}, \"flat\": []}"},
      {"not UTF-8", "{\"tree\": \"\xff\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(dir / "tree.json", c.content);
    EXPECT_ANY_THROW(read_tree_file(dir / "tree.json"));
  }
  fs::remove(dir / "tree.json");
  // A directory in the file's place must throw and not pass for a missing file.
  fs::create_directory(dir / "tree.json");
  EXPECT_ANY_THROW(read_tree_file(dir / "tree.json"));
}

TEST(library_tree, reader_during_rewrites_sees_old_or_new_content) {
  testing::temp_dir dir;
  const fs::path file = dir / "tree.json";
  // Large enough that a write takes many system calls.
  std::vector<flat_entry> old_flat, new_flat;
  for (int i = 0; i < 20000; ++i) {
    old_flat.push_back(make_flat_entry("old.pdf", "/lib/" + std::to_string(i) + "/old.pdf"));
    new_flat.push_back(make_flat_entry("new.pdf", "/lib/" + std::to_string(i) + "/new.pdf"));
  }
  // No root is placed here, so the size of the text comes from the flat list alone.
  const std::string old_text = library_tree().file_text(old_flat);
  const std::string new_text = library_tree().file_text(new_flat);
  const json old_value = json::parse(old_text);
  const json new_value = json::parse(new_text);
  // The file must exist before the reader starts, because a read that finds none counts as wrong.
  write_tree_file(file, old_text, dir.path());

  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (writing) {
      // Half-written text that does not parse would throw here, and an exception leaving a
      // thread's function ends the whole program.
      const std::optional<json> read = read_tree_file(file);
      if (!read || (*read != old_value && *read != new_value)) ++wrong;
      ++reads;
    }
  });
  // Even rounds write the new text and odd rounds the old one, so the last round, 29, leaves
  // old_text for the check below.
  for (int i = 0; i < 30; ++i) write_tree_file(file, i % 2 == 0 ? new_text : old_text, dir.path());
  writing = false;
  reader.join();
  EXPECT_EQ(wrong, 0);
  // Without a single read the count of wrong ones would be zero and prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(testing::read_file(file), old_text);
  // The one entry is tree.json itself, so none of the 31 writes may leave another file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace velmora::library

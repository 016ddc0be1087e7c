/*
 * Checks the walk by itself, without a database or a tree file. A recorder turns the walk's
 * callbacks into lines of text, and the tests compare the full list, so order counts as much as
 * content. walk_root() returns the normalised root, or nothing if the root does not exist.
 */
#include "library/folder_walk.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace velmora::library {
namespace {

namespace fs = std::filesystem;
using testing::temp_dir;

// Every report of a walk as one line, in order: "pdf PATH" or "done FOLDER".
struct recorder final : folder_visitor {
  std::vector<std::string> events;
  void pdf_found(const std::string& folder_path, const std::string& name, double) override {
    events.push_back("pdf " + join_library_path(folder_path, name));
  }
  void folder_done(const std::string& folder_path) override {
    events.push_back("done " + folder_path);
  }
};

TEST(folder_walk, each_folder_reports_its_pdfs_then_itself_before_its_subfolders) {
  temp_dir dir;
  const fs::path root = dir / "lib";
  testing::write_file(root / "top.pdf", "%PDF-1.4\n");
  testing::write_file(root / "sub" / "inner.pdf", "%PDF-1.4\n");
  fs::create_directories(root / "sub" / "empty");
  const std::string written = root.string() + "/./";
  const std::string base = root.string();

  recorder walk;
  EXPECT_EQ(walk_root(written, walk), base);
  // With one subfolder per level the order does not depend on the listing. A folder without PDFs
  // still reports itself.
  EXPECT_EQ(walk.events, (std::vector<std::string>{
                             "pdf " + base + "/top.pdf",
                             "done " + base,
                             "pdf " + base + "/sub/inner.pdf",
                             "done " + base + "/sub",
                             "done " + base + "/sub/empty",
                         }));
}

TEST(folder_walk, roots_that_give_nothing) {
  temp_dir dir;
  testing::write_file(dir / "file.pdf", "%PDF-1.4\n");
  const struct {
    const char* name;
    // A std::string keeps the zero byte. Cut off there, the text would name the temporary
    // directory, which exists.
    std::string root;
    bool exists;
  } cases[] = {
      {"missing", (dir / "missing").string(), false},
      {"empty text", "", false},
      {"zero byte inside", dir.path().string() + std::string("\0x", 2), false},
      {"a file", (dir / "file.pdf").string(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder walk;
    // A file used as a root exists, so a path comes back, but there is nothing to report.
    EXPECT_EQ(walk_root(c.root, walk).has_value(), c.exists);
    EXPECT_TRUE(walk.events.empty());
  }
}

}  // namespace
}  // namespace velmora::library

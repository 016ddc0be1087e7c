/*
 * Checks the name and path rules of the folder walk with tables of cases, then runs the walk
 * itself over real folders in a temporary directory. The table tests feed raw text to
 * has_pdf_extension, normalise_root and join_library_path. The walk tests hand a recorder to
 * walk_root, which calls it back for PDFs found and folders finished. The recorder flattens both
 * kinds of call into one list, so a single comparison checks paths and order together. Its list is
 * not cleared between walks, so a walk needs a recorder of its own.
 */
#include "library/folder_walk.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "text/text_rules.hpp"

namespace velmora::library {
namespace {

namespace fs = std::filesystem;
using testing::temp_dir;

// Every report of a walk as one line, in order: "pdf PATH" or "done FOLDER".
struct recorder final : folder_visitor {
  std::vector<std::string> events;
  // The third argument stays unnamed and out of the event, so the expectations do not depend on
  // its value.
  void pdf_found(const std::string& folder_path, const std::string& name, double) override {
    events.push_back("pdf " + join_library_path(folder_path, name));
  }
  void folder_done(const std::string& folder_path) override {
    events.push_back("done " + folder_path);
  }
};

// The name must end in the dot and the three letters: ".pdf" alone passes, "e.pdf " fails for the
// blank after it, and "pdf" fails for want of the dot.
TEST(folder_scanner_names, pdf_extension_in_any_letter_case) {
  const struct {
    const char* name;
    bool pdf;
  } cases[] = {
      {"a.PDF", true},      {"b.Pdf", true},   {"plain.pdf", true}, {".pdf", true},
      {"c.pdf.bak", false}, {"d.pdfx", false}, {"e.pdf ", false},   {"pdf", false},
      {"f_pdf", false},     {"g.p df", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_pdf_extension(c.name), c.pdf);
  }
}

// A trailing separator is dropped unless it is the root itself: "C:/Books/" loses it, "C:/" keeps
// it and "C:" gains none. A ".." removes the part before it but cannot climb above "/" or "C:/".
// In "a/../.." the first ".." removes "a" and the second has nothing left to remove, so it stays.
TEST(folder_scanner_names, root_normalisation) {
  const struct {
    const char* root;
    const char* normalised;
  } cases[] = {
      {"C:\\Books", "C:/Books"},
      {"C:/Books/", "C:/Books"},
      {"C:/Books", "C:/Books"},
      {"C://Books\\\\Sub//", "C:/Books/Sub"},
      {"C:\\", "C:/"},
      {"C:/", "C:/"},
      {"C:", "C:"},
      {"c:\\books", "c:/books"},
      {"/", "/"},
      {"//", "/"},
      {"/srv//lib/", "/srv/lib"},
      {"/srv/./lib/.", "/srv/lib"},
      {"/srv/old/../lib", "/srv/lib"},
      {"C:/Books/..", "C:/"},
      {"/..", "/"},
      {"a/./b/../c", "a/c"},
      {"../a", "../a"},
      {"a/../..", ".."},
      {".", "."},
      {"a/..", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(normalise_root(c.root), c.normalised);
    // These roots come out alike under both systems, so a root of two separators followed by a
    // name belongs in the next test.
    EXPECT_EQ(normalise_root(c.root, path_system::posix), c.normalised);
    EXPECT_EQ(normalise_root(c.root, path_system::windows), c.normalised);
  }
}

// On Windows exactly two leading separators are kept, and server and share together act as the
// root. In "\\server\share\a\..\..\.." the first ".." removes "a" and the other two change
// nothing, while POSIX goes on to remove share and server and ends at "/". Three leading
// separators, or two after a drive, shrink to one.
TEST(folder_scanner_names, two_leading_separators_begin_a_network_root_on_windows) {
  const struct {
    const char* root;
    const char* posix;
    const char* windows;
  } cases[] = {
      {"\\\\server\\share", "/server/share", "//server/share"},
      {"\\\\server\\share\\", "/server/share", "//server/share"},
      {"//server/share/Books//Sub/", "/server/share/Books/Sub", "//server/share/Books/Sub"},
      {"\\\\server\\share\\a\\..\\..\\..", "/", "//server/share"},
      {"//server", "/server", "//server"},
      {"///server/share", "/server/share", "/server/share"},
      {"\\\\?\\C:\\Books\\.", "/?/C:/Books", "//?/C:/Books"},
      {"\\\\.\\C:\\Books", "/C:/Books", "//./C:/Books"},
      {"//.x/share", "/.x/share", "//.x/share"},
      {"C://server/share", "C:/server/share", "C:/server/share"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(normalise_root(c.root, path_system::posix), c.posix);
    // The "." in "\\.\C:\Books" stands where a server name would, so Windows keeps it, while POSIX
    // drops it as a current-folder part.
    EXPECT_EQ(normalise_root(c.root, path_system::windows), c.windows);
  }
  EXPECT_EQ(join_library_path(normalise_root("\\\\server\\share\\", path_system::windows), "a.pdf"),
            "//server/share/a.pdf");
  EXPECT_EQ(text::folder_label("//server/share/a.pdf"), "share");
  EXPECT_EQ(text::display_name("//server/share/a.pdf"), "a.pdf");
}

TEST(folder_scanner_names, library_paths_after_drive_roots) {
  // A root that already ends in a separator must not get a second one.
  EXPECT_EQ(join_library_path("C:/", "a.pdf"), "C:/a.pdf");
  EXPECT_EQ(join_library_path("/", "a.pdf"), "/a.pdf");
  EXPECT_EQ(join_library_path("C:/Books", "a.pdf"), "C:/Books/a.pdf");
  EXPECT_EQ(join_library_path(normalise_root("C:\\Books\\"), "Sub"), "C:/Books/Sub");
}

TEST(folder_walk, each_folder_reports_its_pdfs_then_itself_before_its_subfolders) {
  temp_dir dir;
  const fs::path root = dir / "lib";
  testing::write_file(root / "top.pdf", "%PDF-1.4\n");
  testing::write_file(root / "sub" / "inner.pdf", "%PDF-1.4\n");
  fs::create_directories(root / "sub" / "empty");
  // The root is spelled with a needless "/./" to show that both the returned path and the reported
  // paths use the normalised form.
  const std::string written = root.string() + "/./";
  const std::string base = root.string();

  recorder walk;
  EXPECT_EQ(walk_root(written, walk), base);
  // No folder here has more than one PDF or one subfolder, so the expected order does not hang on
  // the order in which the system lists a directory.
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
  // The zero byte needs the length argument: without it the literal would end at once and leave
  // the path of the existing folder.
  const struct {
    const char* name;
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
    // A file given as root counts as existing, yet it gives no event, not even for its own PDF
    // name.
    EXPECT_EQ(walk_root(c.root, walk).has_value(), c.exists);
    EXPECT_TRUE(walk.events.empty());
  }
}

}  // namespace
}  // namespace velmora::library

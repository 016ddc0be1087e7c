// The folder scan's roots: spellings of one root, roots that overlap or repeat, roots removed
// from the list, and roots that are away (unplugged, out of reach, unlistable).

#include "library/folder_scanner.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "library/folder_scanner_fixture.hpp"
#include "support/permissions.hpp"
#include "support/temp_dir.hpp"

namespace velmora::library {
namespace {

namespace fs = std::filesystem;

TEST_F(folder_scanner_test, spellings_of_one_root_give_the_same_library_paths) {
  pdf("a.pdf");
  pdf("Sub/b.pdf");
  const std::vector<std::string> expected = {root + "/Sub/b.pdf", root + "/a.pdf"};
  std::vector<std::int64_t> first_ids;
  for (const std::string& spelling :
       {root, root + "/", root + "//", (dir.path() / "x" / ".." / "lib" / ".").string() + "/",
        dir.path().string() + "//lib"}) {
    SCOPED_TRACE(spelling);
    fs::create_directories(dir / "x");
    ASSERT_TRUE(scan({spelling}).finished);
    EXPECT_EQ(row_paths(), expected);
    std::vector<std::int64_t> ids;
    for (const file_row& row : rows()) ids.push_back(row.id);
    if (first_ids.empty()) first_ids = ids;
    EXPECT_EQ(ids, first_ids);  // nothing was deleted and inserted again
  }
}

TEST_F(folder_scanner_test, root_in_another_letter_case_gives_new_rows) {
  // On a file system that ignores letter case both spellings reach the same folder; a link
  // stands in for that here.
  pdf("a.pdf");
  fs::create_directory_symlink(library, dir / "LIB");
  ASSERT_TRUE(scan({root}).finished);
  const std::vector<file_row> before = rows();
  ASSERT_EQ(before.size(), 1u);
  {
    db::connection conn(db_path);
    conn.exec("UPDATE files SET scanned=1");
  }
  const std::string other = (dir / "LIB").string();
  ASSERT_TRUE(scan({other}).finished);
  const std::vector<file_row> after = rows();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].path, other + "/a.pdf");
  EXPECT_GT(after[0].id, before[0].id);
  EXPECT_EQ(after[0].scanned, 0);
}

TEST_F(folder_scanner_test, duplicate_and_overlapping_roots) {
  pdf("x.pdf");
  pdf("M/y.pdf");
  pdf("S/Books/a.pdf");
  pdf("S/Books2/b.pdf");
  const std::string x = root + "/x.pdf";
  const std::string y = root + "/M/y.pdf";
  const std::string a = root + "/S/Books/a.pdf";
  const std::string b = root + "/S/Books2/b.pdf";
  const std::string top = root + "/S";
  const struct {
    const char* name;
    std::vector<std::string> roots;
    std::size_t files;  // rows, and total_files
    std::vector<std::string> flat;
    std::string tree;
  } cases[] = {
      // Three file nodes per PDF: one from the first root's step, two from the second's.
      {"root listed twice", {root + "/M", root + "/M"}, 1, {y, y}, "y.pdf, y.pdf, y.pdf"},
      {"root, then a folder of it", {root, root + "/M"}, 2 + 2, {x, y, a, b, y}, ""},
      {"folder, then its root", {root + "/M", root}, 2 + 2, {y, x, y, a, b}, ""},
      {"siblings whose names share a beginning",
       {top + "/Books2", top + "/Books"},
       2,
       {b, a},
       "b.pdf, a.pdf"},
      {"the same, the other way round",
       {top + "/Books", top + "/Books2"},
       2,
       {a, b},
       "a.pdf, b.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(scan(c.roots).finished);
    EXPECT_EQ(rows().size(), c.files);
    EXPECT_EQ(status.snapshot().total_files, static_cast<std::int64_t>(c.files));
    std::vector<std::string> flat = flat_paths();
    const std::string tree = shape(tree_file_json().at("tree"));
    if (!c.tree.empty()) {
      EXPECT_EQ(flat, c.flat);
      EXPECT_EQ(tree, c.tree);
      continue;
    }
    // Within the big root the order of S and M follows the listing: compare what does not.
    EXPECT_EQ(flat.front(), c.flat.front());
    std::sort(flat.begin(), flat.end());
    std::vector<std::string> expected = c.flat;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(flat, expected);
    if (c.roots.back() == root + "/M") {
      // One node for y.pdf inside folder M, two at the top level after everything else.
      EXPECT_TRUE(tree.starts_with("x.pdf, ")) << tree;
      EXPECT_NE(tree.find("M[y.pdf]"), std::string::npos) << tree;
      EXPECT_TRUE(tree.ends_with("], y.pdf, y.pdf")) << tree;
    } else {
      // One node at the top level, placed first, and two inside folder M.
      EXPECT_TRUE(tree.starts_with("y.pdf, ")) << tree;
      EXPECT_NE(tree.find("M[y.pdf, y.pdf]"), std::string::npos) << tree;
      EXPECT_NE(tree.find("x.pdf"), std::string::npos) << tree;
      EXPECT_NE(tree.find("S[Books"), std::string::npos) << tree;
    }
  }
}

TEST_F(folder_scanner_test, removed_or_missing_roots_lose_their_rows_only) {
  pdf("A/a.pdf");
  pdf("B/b.pdf");
  const std::string a = root + "/A";
  const std::string b = root + "/B";
  ASSERT_TRUE(scan({a, b}).finished);
  const std::vector<file_row> before = rows();
  ASSERT_EQ(before.size(), 2u);
  {
    db::connection conn(db_path);
    conn.prepare("INSERT INTO favorites (path) VALUES (?)").bind(1, b + "/b.pdf").run();
  }
  ASSERT_TRUE(scan({a, root + "/gone"}).finished);
  const std::vector<file_row> after = rows();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], before[0].path == a + "/a.pdf" ? before[0] : before[1]);
  EXPECT_EQ(status.snapshot().total_files, 1);
  EXPECT_EQ(flat_paths(), std::vector<std::string>{a + "/a.pdf"});
  db::connection conn(db_path);
  db::statement favourites = conn.prepare("SELECT count(*) FROM favorites");
  ASSERT_TRUE(favourites.step());
  EXPECT_EQ(favourites.column_int64(0), 1);
}

TEST_F(folder_scanner_test, empty_root_lists_give_an_empty_library) {
  pdf("a.pdf");
  const struct {
    const char* name;
    std::vector<std::string> roots;
  } cases[] = {
      {"empty list", {}},
      {"no root exists", {root + "/missing", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(scan({root}).finished);
    ASSERT_EQ(rows().size(), 1u);
    ASSERT_EQ(status.snapshot().total_files, 1);
    const scan_outcome outcome = scan(c.roots);
    ASSERT_TRUE(outcome.finished) << outcome.error;
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(status.snapshot().total_files, 1);  // no folder walked: the count stays
    EXPECT_EQ(testing::read_file(tree_file),
              "{\"tree\": {\"name\": \"\\u05e1\\u05e4\\u05e8\\u05d9\\u05dd\", \"type\": "
              "\"folder\", \"children\": []}, \"flat\": []}");
  }
  // Without a callable there are no roots either.
  ASSERT_TRUE(scan({root}).finished);
  ASSERT_EQ(rows().size(), 1u);
  ASSERT_TRUE(status.begin_scan());
  const scan_outcome outcome = file_scan_worker({db_path, tree_file, data_dir, {}}, status);
  ASSERT_TRUE(outcome.finished) << outcome.error;
  EXPECT_TRUE(rows().empty());
}

TEST_F(folder_scanner_test, root_that_is_a_file_yields_nothing) {
  const fs::path file = pdf("single.pdf");
  ASSERT_TRUE(scan({root}).finished);
  ASSERT_EQ(rows().size(), 1u);
  ASSERT_TRUE(scan({file.string()}).finished);
  EXPECT_TRUE(rows().empty());
}

// A scan that Velmora starts by itself keeps the files of a root that is away (an unplugged
// drive, a share out of reach): rows, ids and marks stay, and the tree still lists them. Only a
// scan the user asks for removes them, and says how many. When the root is back nothing that did
// not change is read again.
TEST_F(folder_scanner_test, a_root_that_is_away_is_kept_by_scans_that_keep_it) {
  const fs::path drive = dir / "drive";
  testing::write_file(drive / "b.pdf", "%PDF-1.4\n");
  testing::write_file(drive / "sub" / "a.pdf", "%PDF-1.4\n");
  pdf("home.pdf");
  const std::vector<std::string> roots = {root, drive.string() + "/"};
  ASSERT_TRUE(scan(roots).finished);
  {
    db::connection conn(db_path);
    conn.exec("UPDATE files SET scanned=1");
  }
  const std::vector<file_row> before = rows();
  ASSERT_EQ(before.size(), 3u);
  const std::string tree_before = shape(tree_file_json().at("tree"));

  fs::rename(drive, dir / "unplugged");
  const auto keeping_scan = [&] {
    EXPECT_TRUE(status.begin_scan());
    scan_inputs in = inputs(roots);
    in.keep_roots_away = true;
    return file_scan_worker(in, status);
  };
  const scan_outcome kept = keeping_scan();
  ASSERT_TRUE(kept.finished) << kept.error;
  EXPECT_EQ(rows(), before);
  ASSERT_EQ(kept.roots_away.size(), 1u);
  EXPECT_EQ(kept.roots_away[0].root, drive.string() + "/");
  EXPECT_FALSE(kept.roots_away[0].present);
  EXPECT_TRUE(kept.roots_away[0].kept);
  EXPECT_EQ(kept.roots_away[0].documents, 2);
  // Listed as they were, the kept ones in path order.
  EXPECT_EQ(flat_paths(), (std::vector<std::string>{root + "/home.pdf", drive.string() + "/b.pdf",
                                                    drive.string() + "/sub/a.pdf"}));
  EXPECT_EQ(shape(tree_file_json().at("tree")), tree_before);

  // Back: the same rows, marks and ids; nothing to read again.
  fs::rename(dir / "unplugged", drive);
  const scan_outcome back = keeping_scan();
  ASSERT_TRUE(back.finished);
  EXPECT_TRUE(back.roots_away.empty());
  EXPECT_EQ(rows(), before);

  // Away again, and the user asks for a scan: the rows go, and the outcome says how many.
  fs::rename(drive, dir / "unplugged");
  const scan_outcome removed = scan(roots);
  ASSERT_TRUE(removed.finished);
  EXPECT_EQ(row_paths(), std::vector<std::string>{root + "/home.pdf"});
  ASSERT_EQ(removed.roots_away.size(), 1u);
  EXPECT_FALSE(removed.roots_away[0].kept);
  EXPECT_EQ(removed.roots_away[0].documents, 2);
  EXPECT_EQ(flat_paths(), std::vector<std::string>{root + "/home.pdf"});
}

// A root whose own folder cannot be listed is away too: a keeping scan keeps its files; the
// user's scan removes them and names the folder among those it could not list.
TEST_F(folder_scanner_test, a_root_that_cannot_be_listed_is_away) {
  pdf("a.pdf");
  pdf("sub/b.pdf");
  ASSERT_TRUE(scan({root}).finished);
  fs::permissions(library, fs::perms::none);
  const testing::permissions_held held;
  ASSERT_TRUE(held.active());
  EXPECT_TRUE(status.begin_scan());
  scan_inputs keeping = inputs({root});
  keeping.keep_roots_away = true;
  const scan_outcome kept = file_scan_worker(keeping, status);
  ASSERT_TRUE(kept.finished);
  EXPECT_EQ(rows().size(), 2u);
  ASSERT_EQ(kept.roots_away.size(), 1u);
  EXPECT_TRUE(kept.roots_away[0].present);
  EXPECT_EQ(kept.roots_away[0].documents, 2);

  const scan_outcome removed = scan({root});
  EXPECT_TRUE(rows().empty());
  ASSERT_EQ(removed.folders_unlisted.size(), 1u);
  EXPECT_EQ(removed.folders_unlisted[0].path, root);
  EXPECT_EQ(removed.folders_unlisted[0].documents_removed, 2);
  EXPECT_EQ(removed.roots_away.at(0).documents, 2);
  fs::permissions(library, fs::perms::owner_all);
}

}  // namespace
}  // namespace velmora::library

// The folder scan: which files it finds and in what order, the rows it keeps and changes, the
// tree file it writes, and the links and folders it cannot read.

#include "library/folder_scanner.hpp"

#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "library/folder_scanner_fixture.hpp"
#include "support/permissions.hpp"
#include "support/temp_dir.hpp"

namespace velmora::library {
namespace {

namespace fs = std::filesystem;

TEST_F(folder_scanner_test, counts_pdfs_by_extension_and_walks_folders_named_like_pdfs) {
  // Only the end of the name counts, in any letter case: "a.PDF" and "b.Pdf" are found,
  // "c.pdf.bak" and "d.pdfx" are not.
  for (const char* name : {"a.PDF", "b.Pdf", "c.pdf.bak", "d.pdfx", "plain.pdf", "notes.txt"}) {
    pdf(name);
  }
  pdf("e.pdf/inside.pdf");
  const scan_outcome outcome = scan({root});
  ASSERT_TRUE(outcome.finished) << outcome.error;
  EXPECT_EQ(row_paths(),
            (std::vector<std::string>{root + "/a.PDF", root + "/b.Pdf", root + "/e.pdf/inside.pdf",
                                      root + "/plain.pdf"}));
  for (const file_row& row : rows()) {
    EXPECT_EQ(row.filename, fs::path(row.path).filename().string());
    EXPECT_EQ(row.scanned, 0);
  }
  EXPECT_EQ(status.snapshot().total_files, 4);
  // The root and "e.pdf", which is walked as a folder and gets no row of its own.
  EXPECT_EQ(outcome.folders_walked, 2);
}

// The walk order computed independently: each folder's files in listing order, then each of its
// subfolders in listing order.
void expected_walk(const fs::path& folder, const std::string& library_path,
                   std::vector<std::string>& out) {
  std::vector<std::string> subfolders;
  // Relies on an unchanged folder being listed in the same order here as it was for the scan.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Asked before the extension, so a folder named like a PDF is descended into. is_directory()
    // follows links, which the scan does not do for folders, so this helper suits only trees
    // without such links.
    if (entry.is_directory()) {
      subfolders.push_back(name);
    } else if (has_pdf_extension(name)) {
      out.push_back(library_path + "/" + name);
    }
  }
  for (const std::string& name : subfolders) {
    expected_walk(folder / name, library_path + "/" + name, out);
  }
}

TEST_F(folder_scanner_test, walks_top_down_in_listing_order) {
  // Enough names per folder that a listing order that differs from sorting is likely.
  for (const char* top : {"k", "b", "x", "a"}) {
    pdf(std::string(top) + ".pdf");
    for (const char* sub : {"q", "c", "m"}) {
      pdf(std::string(top) + "/" + sub + ".pdf");
      pdf(std::string(top) + "/" + sub + "/deep/" + sub + top + ".pdf");
    }
  }
  const scan_outcome outcome = scan({root});
  ASSERT_TRUE(outcome.finished) << outcome.error;
  std::vector<std::string> expected;
  expected_walk(library, root, expected);
  EXPECT_EQ(flat_paths(), expected);
  // The top folder's own files come first, before anything of a subfolder.
  const std::vector<std::string> flat = flat_paths();
  // 4 files at the top, plus 4 x 3 x 2 = 24 below: each of the three names in each top folder
  // gives one file there and one in its "deep" folder.
  ASSERT_EQ(flat.size(), 28u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(fs::path(flat[i]).parent_path().string(), root);
}

TEST_F(folder_scanner_test, total_files_grows_folder_by_folder) {
  // One PDF per folder and none in the root itself, so each folder after the root raises the count
  // by one.
  for (int i = 0; i < 300; ++i) pdf("f" + std::to_string(i) + "/a.pdf");
  ASSERT_TRUE(status.begin_scan());
  // Touched only by the watcher thread until it is joined, so it needs no lock; only the flag that
  // stops the thread is atomic.
  std::vector<std::int64_t> seen;
  std::atomic<bool> running{true};
  std::thread watcher([&] {
    while (running) {
      const std::int64_t count = status.snapshot().total_files;
      // Keeps a value only when it differs from the last one, so the size of the list tells how
      // many steps were seen.
      if (seen.empty() || seen.back() != count) seen.push_back(count);
    }
  });
  const scan_outcome outcome = file_scan_worker(inputs({root}), status);
  running = false;
  watcher.join();
  ASSERT_TRUE(outcome.finished) << outcome.error;
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // A count published once at the end would leave at most two values here, the one before and the
  // final one.
  EXPECT_GT(seen.size(), 3u);
  EXPECT_EQ(status.snapshot().total_files, 300);
  // One pause after each of the 301 folders; the pauses last 0.0001 s on average, so their sum
  // is near 30 ms (a loose bound keeps a busy machine from failing this).
  EXPECT_EQ(outcome.folders_walked, 301);
  // 50 us x 301 is about 15 ms, half of the expected sum.
  EXPECT_GE(outcome.time_paused, std::chrono::microseconds(50) * 301);
}

TEST_F(folder_scanner_test, fractional_time_change_updates_time_and_keeps_id) {
  const fs::path changed = pdf("changed.pdf");
  const fs::path same = pdf("same.pdf");
  // Both files start within the same second, and the later change to .25 stays in it, so a
  // comparison of whole seconds would miss it.
  set_time(changed, 1'700'000'000, 0);
  set_time(same, 1'700'000'000, 500'000'000);
  ASSERT_TRUE(scan({root}).finished);
  const std::vector<file_row> before = rows();
  ASSERT_EQ(before.size(), 2u);
  {
    db::connection conn(db_path);
    // Marks both files, so that a mark set back to 0 can be told from one left alone.
    conn.exec("UPDATE files SET scanned=1");
  }
  set_time(changed, 1'700'000'000, 250'000'000);
  ASSERT_TRUE(scan({root}).finished);
  for (const file_row& row : rows()) {
    SCOPED_TRACE(row.path);
    const auto old = std::find_if(before.begin(), before.end(),
                                  [&](const file_row& r) { return r.path == row.path; });
    ASSERT_NE(old, before.end());
    EXPECT_EQ(row.id, old->id);
    EXPECT_EQ(row.mod_time, time_of(row.path));
    // A changed time clears the mark so the file is taken up again, while the untouched file keeps
    // its 1.
    EXPECT_EQ(row.scanned, row.path == changed.string() ? 0 : 1);
  }
  const double new_time = time_of(changed);
  // A quarter is exact in binary, so comparing doubles for equality is sound here.
  EXPECT_EQ(new_time, 1'700'000'000.25);
}

TEST_F(folder_scanner_test, second_scan_without_changes_sends_no_data_changing_statement) {
  pdf("a.pdf");
  pdf("Sub/b.pdf");
  pdf("Sub/Deeper/c.pdf");
  ASSERT_TRUE(scan({root}).finished);
  const std::vector<file_row> before = rows();
  ASSERT_EQ(before.size(), 3u);

  // data_version changes for this connection whenever another connection commits anything.
  db::connection observer(db_path);
  const auto data_version = [&] {
    // Prepared anew on each call, so that no open statement holds a read snapshot while the scan
    // runs.
    db::statement pragma = observer.prepare("PRAGMA data_version");
    EXPECT_TRUE(pragma.step());
    return pragma.column_int64(0);
  };
  const std::int64_t version = data_version();
  // The observer stays connected throughout. Otherwise the scan's connection could be the last to
  // close, and SQLite would then checkpoint and delete this file before its size is compared.
  const auto wal_size = fs::file_size(data_dir / "library.db-wal");

  ASSERT_TRUE(scan({root}).finished);
  EXPECT_EQ(data_version(), version);
  EXPECT_EQ(fs::file_size(data_dir / "library.db-wal"), wal_size);
  EXPECT_EQ(rows(), before);
}

TEST_F(folder_scanner_test, tree_file_has_its_exact_written_form) {
  // "shalom.pdf" in Hebrew letters, and a folder "sefer" holding a name with a quotation mark.
  const std::string shalom = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.pdf";
  const std::string sefer = "\xd7\xa1\xd7\xa4\xd7\xa8";
  pdf(shalom);
  pdf(sefer + "/say \"hi\".pdf");
  // A folder with no PDF in it must leave no node in the tree. With it left out, the root has one
  // file and one subfolder to show, so the expected text does not depend on the listing order.
  pdf("empty/notes.txt");
  ASSERT_TRUE(scan({root}).finished);
  const std::string r = root;  // an ASCII temporary path
  // The top node has a fixed name, not that of the root folder. In the flat list "d" is the name
  // of the folder holding the file: "lib" for the first entry, the Hebrew subfolder for the
  // second.
  const std::string expected =
      "{\"tree\": {\"name\": \"\\u05e1\\u05e4\\u05e8\\u05d9\\u05dd\", \"type\": \"folder\", "
      "\"children\": [{\"name\": \"\\u05e9\\u05dc\\u05d5\\u05dd.pdf\", \"type\": \"file\", "
      "\"path\": \"" +
      r +
      "/\\u05e9\\u05dc\\u05d5\\u05dd.pdf\"}, {\"name\": "
      "\"\\u05e1\\u05e4\\u05e8\", \"type\": \"folder\", \"children\": [{\"name\": "
      "\"say \\\"hi\\\".pdf\", \"type\": \"file\", \"path\": \"" +
      r +
      "/\\u05e1\\u05e4\\u05e8/say \\\"hi\\\".pdf\"}]}]}, \"flat\": [{\"n\": "
      "\"\\u05e9\\u05dc\\u05d5\\u05dd.pdf\", \"p\": \"" +
      r +
      "/\\u05e9\\u05dc\\u05d5\\u05dd.pdf\", \"d\": \"lib\"}, {\"n\": \"say \\\"hi\\\".pdf\", "
      "\"p\": \"" +
      r +
      "/\\u05e1\\u05e4\\u05e8/say \\\"hi\\\".pdf\", \"d\": "
      "\"\\u05e1\\u05e4\\u05e8\"}]}";
  EXPECT_EQ(testing::read_file(tree_file), expected);
  // The database keeps the names as UTF-8.
  EXPECT_EQ(row_paths(),
            (std::vector<std::string>{r + "/" + sefer + "/say \"hi\".pdf", r + "/" + shalom}));
  // No temporary file is left beside it.
  for (const fs::directory_entry& entry : fs::directory_iterator(data_dir)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tree.json"));
  }
}

TEST_F(folder_scanner_test, links_to_files_count_and_links_to_folders_are_not_followed) {
  const fs::path target = pdf("real.pdf");
  set_time(target, 1'600'000'000, 125'000'000);
  pdf("elsewhere/inner.pdf");
  fs::create_directories(library / "sub");
  fs::create_symlink(target, library / "sub" / "link.pdf");
  fs::create_symlink(library / "nothing.pdf", library / "sub" / "dangling.pdf");
  // The name ends in .pdf but the target is a folder, so it must neither count as a file nor be
  // walked.
  fs::create_directory_symlink(library / "elsewhere", library / "sub" / "folder.pdf");
  fs::create_directory_symlink(library / "elsewhere", library / "sub" / "walked");
  // The library folder itself is not a root, so "real.pdf" can only show up through its link, and
  // "inner.pdf" only through its own root. A followed folder link would add rows under "sub".
  ASSERT_TRUE(scan({root + "/sub", root + "/elsewhere"}).finished);
  const std::vector<file_row> found = rows();
  ASSERT_EQ(found.size(), 2u);
  // Rows come in id order, which here is the order of the roots.
  EXPECT_EQ(found[0].path, root + "/sub/link.pdf");
  // The time is that of the link's target; a link's own time would be the moment it was made.
  EXPECT_EQ(found[0].mod_time, 1'600'000'000.125);
  EXPECT_EQ(found[1].path, root + "/elsewhere/inner.pdf");
}

TEST_F(folder_scanner_test, unlistable_folder_is_passed_over_with_everything_below) {
  pdf("open/a.pdf");
  pdf("closed/b.pdf");
  pdf("closed/below/c.pdf");
  ASSERT_TRUE(scan({root}).finished);
  ASSERT_EQ(rows().size(), 3u);
  fs::permissions(library / "closed", fs::perms::none);
  // The rest depends on mode 000 really refusing the listing, which a superuser normally bypasses.
  const testing::permissions_held held;
  ASSERT_TRUE(held.active());
  const scan_outcome outcome = scan({root});
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(row_paths(), std::vector<std::string>{root + "/open/a.pdf"});
  // Said, with the documents that left with it.
  ASSERT_EQ(outcome.folders_unlisted.size(), 1u);
  EXPECT_EQ(outcome.folders_unlisted[0].path, root + "/closed");
  // Counts the whole subtree: "closed/b.pdf" and "closed/below/c.pdf".
  EXPECT_EQ(outcome.folders_unlisted[0].documents_removed, 2);
  // The root itself could be listed, so a closed folder inside it does not make the root away.
  EXPECT_TRUE(outcome.roots_away.empty());
  // Gives access back so that the folder's contents can be listed and deleted again.
  fs::permissions(library / "closed", fs::perms::owner_all);
}

TEST_F(folder_scanner_test, paths_longer_than_the_system_limit_are_walked) {
  std::string relative;
  // 40 names of 120 characters with their slashes make 4840 bytes, above Linux's PATH_MAX of 4096,
  // while each name stays under the usual limit of 255.
  for (int i = 0; i < 40; ++i) relative += std::string(120, static_cast<char>('a' + i % 26)) + "/";
  // Made step by step: the whole path is too long to hand to the system at once.
  int fd = ::open(library.c_str(), O_RDONLY | O_DIRECTORY);
  // SetUp does not create the library folder, and no pdf() call has done so here, so the first
  // open is expected to fail.
  if (fd < 0) {
    fs::create_directories(library);
    fd = ::open(library.c_str(), O_RDONLY | O_DIRECTORY);
  }
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 40; ++i) {
    const std::string name(120, static_cast<char>('a' + i % 26));
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    // Opened relative to the parent's descriptor, so the system is handed only one short name at a
    // time. The parent can be closed once the child is open, which leaves one descriptor held.
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  const int file = ::openat(fd, "deep.pdf", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
  const scan_outcome outcome = scan({root});
  ASSERT_TRUE(outcome.finished) << outcome.error;
  // The full path must come back from the database uncut, although no single system call could
  // take it.
  EXPECT_EQ(row_paths(), std::vector<std::string>{root + "/" + relative + "deep.pdf"});
}

}  // namespace
}  // namespace velmora::library

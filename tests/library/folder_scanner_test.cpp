#include "library/folder_scanner.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "library/scan_status.hpp"
#include "library/tree_shape.hpp"
#include "schema/tables.hpp"
#include "support/permissions.hpp"
#include "support/temp_dir.hpp"
#include "text/text_rules.hpp"

namespace velmora::library {
namespace {

namespace fs = std::filesystem;
using testing::temp_dir;

struct file_row {
  std::int64_t id;
  std::string path;
  std::string filename;
  double mod_time;
  std::int64_t scanned;
  bool operator==(const file_row&) const = default;
};

double time_of(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) throw std::runtime_error("stat " + file.string());
  return static_cast<double>(info.st_mtim.tv_sec) +
         static_cast<double>(info.st_mtim.tv_nsec) * 1e-9;
}

void set_time(const fs::path& file, std::int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}

std::string shape(const json& node) { return testing::tree_shape(node); }

class folder_scanner_test : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data_dir);
    schema::init_db(db_path);
  }

  // Runs one whole scan on this thread with `roots` as the settings' root list.
  scan_outcome scan(const std::vector<std::string>& roots) {
    EXPECT_TRUE(status.begin_scan());
    scan_outcome outcome = file_scan_worker(inputs(roots), status);
    const scan_snapshot after = status.snapshot();
    EXPECT_FALSE(after.is_scanning);
    EXPECT_EQ(after.done, outcome.finished);
    return outcome;
  }

  scan_inputs inputs(const std::vector<std::string>& roots) {
    return {db_path, tree_file, data_dir, [roots] { return roots; }};
  }

  std::vector<file_row> rows() {
    db::connection conn(db_path);
    db::statement select =
        conn.prepare("SELECT id, path, filename, mod_time, scanned FROM files ORDER BY id");
    std::vector<file_row> out;
    while (select.step()) {
      out.push_back({select.column_int64(0), select.column_text(1), select.column_text(2),
                     select.column_double(3), select.column_int64(4)});
    }
    return out;
  }

  std::vector<std::string> row_paths() {
    std::vector<std::string> out;
    for (const file_row& row : rows()) out.push_back(row.path);
    std::sort(out.begin(), out.end());
    return out;
  }

  json tree_file_json() { return json::parse(testing::read_file(tree_file)); }

  std::vector<std::string> flat_paths() {
    std::vector<std::string> out;
    const json file = tree_file_json();
    for (const json& entry : file.at("flat")) out.push_back(entry.at("p"));
    return out;
  }

  fs::path pdf(const std::string& relative) {
    const fs::path file = library / relative;
    testing::write_file(file, "%PDF-1.4\n");
    return file;
  }

  temp_dir dir;
  fs::path data_dir = dir / "data";
  fs::path db_path = data_dir / "library.db";
  fs::path tree_file = data_dir / "tree.json";
  fs::path library = dir / "lib";
  std::string root = library.string();
  scan_status status;
};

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
    EXPECT_EQ(normalise_root(c.root, path_system::posix), c.normalised);
    EXPECT_EQ(normalise_root(c.root, path_system::windows), c.normalised);
  }
}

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
    EXPECT_EQ(normalise_root(c.root, path_system::windows), c.windows);
  }
  EXPECT_EQ(join_library_path(normalise_root("\\\\server\\share\\", path_system::windows), "a.pdf"),
            "//server/share/a.pdf");
  EXPECT_EQ(text::folder_label("//server/share/a.pdf"), "share");
  EXPECT_EQ(text::display_name("//server/share/a.pdf"), "a.pdf");
}

TEST(folder_scanner_names, library_paths_after_drive_roots) {
  EXPECT_EQ(join_library_path("C:/", "a.pdf"), "C:/a.pdf");
  EXPECT_EQ(join_library_path("/", "a.pdf"), "/a.pdf");
  EXPECT_EQ(join_library_path("C:/Books", "a.pdf"), "C:/Books/a.pdf");
  EXPECT_EQ(join_library_path(normalise_root("C:\\Books\\"), "Sub"), "C:/Books/Sub");
}

TEST_F(folder_scanner_test, counts_pdfs_by_extension_and_walks_folders_named_like_pdfs) {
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
  EXPECT_EQ(outcome.folders_walked, 2);
}

// The walk order computed independently: each folder's files in listing order, then each of its
// subfolders in listing order.
void expected_walk(const fs::path& folder, const std::string& library_path,
                   std::vector<std::string>& out) {
  std::vector<std::string> subfolders;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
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
  ASSERT_EQ(flat.size(), 28u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(fs::path(flat[i]).parent_path().string(), root);
}

TEST_F(folder_scanner_test, total_files_grows_folder_by_folder) {
  for (int i = 0; i < 300; ++i) pdf("f" + std::to_string(i) + "/a.pdf");
  ASSERT_TRUE(status.begin_scan());
  std::vector<std::int64_t> seen;
  std::atomic<bool> running{true};
  std::thread watcher([&] {
    while (running) {
      const std::int64_t count = status.snapshot().total_files;
      if (seen.empty() || seen.back() != count) seen.push_back(count);
    }
  });
  const scan_outcome outcome = file_scan_worker(inputs({root}), status);
  running = false;
  watcher.join();
  ASSERT_TRUE(outcome.finished) << outcome.error;
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GT(seen.size(), 3u);
  EXPECT_EQ(status.snapshot().total_files, 300);
  // One pause after each of the 301 folders; the pauses last 0.0001 s on average, so their sum
  // is near 30 ms (a loose bound keeps a busy machine from failing this).
  EXPECT_EQ(outcome.folders_walked, 301);
  EXPECT_GE(outcome.time_paused, std::chrono::microseconds(50) * 301);
}

TEST_F(folder_scanner_test, fractional_time_change_updates_time_and_keeps_id) {
  const fs::path changed = pdf("changed.pdf");
  const fs::path same = pdf("same.pdf");
  set_time(changed, 1'700'000'000, 0);
  set_time(same, 1'700'000'000, 500'000'000);
  ASSERT_TRUE(scan({root}).finished);
  const std::vector<file_row> before = rows();
  ASSERT_EQ(before.size(), 2u);
  {
    db::connection conn(db_path);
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
    EXPECT_EQ(row.scanned, row.path == changed.string() ? 0 : 1);
  }
  const double new_time = time_of(changed);
  EXPECT_EQ(new_time, 1'700'000'000.25);
}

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
    db::statement pragma = observer.prepare("PRAGMA data_version");
    EXPECT_TRUE(pragma.step());
    return pragma.column_int64(0);
  };
  const std::int64_t version = data_version();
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
  pdf("empty/notes.txt");
  ASSERT_TRUE(scan({root}).finished);
  const std::string r = root;  // an ASCII temporary path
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
  fs::create_directory_symlink(library / "elsewhere", library / "sub" / "folder.pdf");
  fs::create_directory_symlink(library / "elsewhere", library / "sub" / "walked");
  ASSERT_TRUE(scan({root + "/sub", root + "/elsewhere"}).finished);
  const std::vector<file_row> found = rows();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, root + "/sub/link.pdf");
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
  const testing::permissions_held held;
  ASSERT_TRUE(held.active());
  const scan_outcome outcome = scan({root});
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(row_paths(), std::vector<std::string>{root + "/open/a.pdf"});
  // Said, with the documents that left with it.
  ASSERT_EQ(outcome.folders_unlisted.size(), 1u);
  EXPECT_EQ(outcome.folders_unlisted[0].path, root + "/closed");
  EXPECT_EQ(outcome.folders_unlisted[0].documents_removed, 2);
  EXPECT_TRUE(outcome.roots_away.empty());
  fs::permissions(library / "closed", fs::perms::owner_all);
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

// The scan tells its outcome before the record says it ended, abandoned scans too.
TEST_F(folder_scanner_test, the_outcome_is_told_before_the_scan_is_marked_ended) {
  pdf("a.pdf");
  for (const bool abandoned : {false, true}) {
    SCOPED_TRACE(abandoned ? "abandoned" : "finished");
    if (abandoned) db_path = dir / "no such folder" / "library.db";
    scan_inputs in = inputs({root});
    bool told = false;
    in.ended = [&](const scan_outcome& outcome) {
      told = true;
      EXPECT_TRUE(status.snapshot().is_scanning);
      EXPECT_EQ(outcome.finished, !abandoned);
    };
    ASSERT_TRUE(status.begin_scan());
    file_scan_worker(in, status);
    EXPECT_TRUE(told);
  }
}

TEST_F(folder_scanner_test, paths_longer_than_the_system_limit_are_walked) {
  std::string relative;
  for (int i = 0; i < 40; ++i) relative += std::string(120, static_cast<char>('a' + i % 26)) + "/";
  // Made step by step: the whole path is too long to hand to the system at once.
  int fd = ::open(library.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    fs::create_directories(library);
    fd = ::open(library.c_str(), O_RDONLY | O_DIRECTORY);
  }
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 40; ++i) {
    const std::string name(120, static_cast<char>('a' + i % 26));
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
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
  EXPECT_EQ(row_paths(), std::vector<std::string>{root + "/" + relative + "deep.pdf"});
}

TEST_F(folder_scanner_test, database_that_cannot_be_opened_abandons_the_scan) {
  pdf("a.pdf");
  testing::write_file(tree_file, "previous");
  status.set_total_files(7);
  db_path = dir / "no such folder" / "library.db";
  const scan_outcome outcome = scan({root});
  EXPECT_FALSE(outcome.finished);
  EXPECT_FALSE(outcome.error.empty());
  EXPECT_EQ(status.snapshot().total_files, 7);
  EXPECT_EQ(testing::read_file(tree_file), "previous");
  // The next scan can start and finishes.
  db_path = data_dir / "library.db";
  EXPECT_TRUE(scan({root}).finished);
}

TEST_F(folder_scanner_test, failed_database_step_rolls_the_whole_scan_back) {
  const fs::path changed = pdf("changed.pdf");
  pdf("kept.pdf");
  const fs::path removed = pdf("removed.pdf");
  ASSERT_TRUE(scan({root}).finished);
  const std::vector<file_row> before = rows();
  const std::string tree_before = testing::read_file(tree_file);

  set_time(changed, 1'650'000'000, 0);
  fs::remove(removed);
  pdf("new.pdf");
  {
    db::connection conn(db_path);
    conn.exec(
        "CREATE TRIGGER refuse_new BEFORE INSERT ON files "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  const scan_outcome outcome = scan({root});
  EXPECT_FALSE(outcome.finished);
  EXPECT_NE(outcome.error.find("refused"), std::string::npos) << outcome.error;
  EXPECT_FALSE(status.snapshot().done);
  // The UPDATE sent before the failing insertion, and the deletion, are gone with it.
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(testing::read_file(tree_file), tree_before);
  {
    db::connection conn(db_path);
    EXPECT_FALSE(conn.in_transaction());
    conn.exec("DROP TRIGGER refuse_new");
  }
  ASSERT_TRUE(scan({root}).finished);
  EXPECT_EQ(row_paths(), (std::vector<std::string>{root + "/changed.pdf", root + "/kept.pdf",
                                                   root + "/new.pdf"}));
}

TEST_F(folder_scanner_test, the_tree_text_written_is_handed_on_and_a_failing_taker_is_passed_over) {
  pdf("a.pdf");
  std::vector<std::string> handed;
  scan_inputs in = inputs({root});
  in.tree_written = [&](std::string_view text) {
    // The tree file is in place by then.
    EXPECT_EQ(testing::read_file(tree_file), text);
    handed.emplace_back(text);
    throw std::runtime_error("the taker fails");
  };
  ASSERT_TRUE(status.begin_scan());
  EXPECT_TRUE(file_scan_worker(in, status).finished);
  EXPECT_TRUE(status.snapshot().done);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_NE(handed[0].find("a.pdf"), std::string::npos);
}

TEST_F(folder_scanner_test, tree_file_that_cannot_be_written_keeps_the_previous_one) {
  pdf("a.pdf");
  ASSERT_TRUE(scan({root}).finished);
  const std::string tree_before = testing::read_file(tree_file);
  pdf("b.pdf");
  const fs::path real_data_dir = data_dir;
  data_dir = dir / "no such folder";  // the temporary file cannot be made
  const scan_outcome outcome = scan({root});
  EXPECT_FALSE(outcome.finished);
  EXPECT_FALSE(status.snapshot().done);
  // The database step had already been committed; only the tree file is behind.
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(testing::read_file(tree_file), tree_before);
  data_dir = real_data_dir;
  ASSERT_TRUE(scan({root}).finished);
  EXPECT_EQ(flat_paths().size(), 2u);
}

TEST_F(folder_scanner_test, walk_does_not_hold_the_write_lock) {
  // A changed file in the first folder, then enough folders that the walk takes a while.
  const fs::path changed = pdf("a.pdf");
  for (int i = 0; i < 3000; ++i) fs::create_directories(library / ("d" + std::to_string(i)));
  ASSERT_TRUE(scan({root}).finished);
  set_time(changed, 1'650'000'000, 0);

  ASSERT_TRUE(status.begin_scan());
  std::thread worker([&] { file_scan_worker(inputs({root}), status); });
  // The root folder, with the changed file, is walked first; 3000 pauses take far longer.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto walking = [&] { return status.snapshot().is_scanning; };
  if (!walking()) {
    worker.join();
    FAIL() << "the walk ended too soon to test anything";
  }
  {
    db::connection other(db_path);
    other.exec("PRAGMA busy_timeout=0");  // a held write lock makes the insertion fail at once
    EXPECT_NO_THROW(other.exec("INSERT INTO favorites (path) VALUES ('written during the walk')"));
  }
  EXPECT_TRUE(walking());
  worker.join();
  EXPECT_TRUE(status.snapshot().done);
  const std::vector<file_row> after = rows();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].mod_time, 1'650'000'000.0);
}

TEST_F(folder_scanner_test, start_scan_runs_one_scan_at_a_time) {
  pdf("a.pdf");
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int calls = 0;
  scan_inputs blocking = inputs({});
  blocking.root_folders = [&] {
    std::unique_lock lock(mutex);
    ++calls;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return std::vector<std::string>{root};
  };
  ASSERT_TRUE(start_scan(status, blocking));
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return calls == 1; });
  }
  EXPECT_TRUE(status.snapshot().is_scanning);
  EXPECT_FALSE(status.snapshot().done);
  EXPECT_FALSE(start_scan(status, blocking));
  {
    const std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  while (status.snapshot().is_scanning) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(status.snapshot().done);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(rows().size(), 1u);
}

}  // namespace
}  // namespace velmora::library

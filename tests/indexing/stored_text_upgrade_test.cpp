// Marking the right-to-left files of a library indexed before texts were stored in reading order,
// on real SQLite files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "indexing/stored_text_upgrade.hpp"
#include "library/library_db.hpp"
#include "support/temp_dir.hpp"

namespace velmora::indexing {
namespace {

using testing::temp_dir;

// The indexed value goes into files.scanned, and the text at position i becomes page i + 1.
struct stored_file {
  const char* name;
  int indexed;
  std::vector<std::string> pages;
};

// A library as the earlier indexer left it: the schema of start-up, user version 0, every file's
// page texts as MuPDF's plain text gave them.
const std::vector<stored_file> old_library = {
    {"word-reversed.pdf", 1, {"הקיסיפל הטלוקפה 2024 ןויסינ", "English second page"}},
    {"english.pdf", 1, {"laws of motion", "quantum entanglement"}},
    {"hebrew-on-page-three.pdf", 1, {"Introduction text", "more English", "ספרבדיקהלתבנית"}},
    {"arabic.pdf", 1, {"مرحبا بالعالم"}},
    {"hebrew-presentation-form.pdf", 1, {"word \xEF\xAC\xAA only"}},  // U+FB2A, shin with shin dot
    {"latin-accents.pdf", 1, {"café naïve Ελληνικά кириллица"}},
    {"already-unindexed.pdf", 0, {"םולש"}},
    {"no-pages.pdf", 1, {}},
};

class stored_text_upgrade_test : public ::testing::Test {
 protected:
  // Runs before each test on a fresh directory, so every test starts from the same eight files at
  // version 0.
  void SetUp() override {
    library::init_db(db_path);
    db::connection conn(db_path);
    db::transaction fill(conn);
    auto file =
        conn.prepare("INSERT INTO files (path, filename, mod_time, scanned) VALUES (?, ?, 1.5, ?)");
    // Names no columns, so the values must follow the table's own order: file, page number, text.
    auto page = conn.prepare("INSERT INTO pages VALUES (?, ?, ?)");
    for (const auto& f : old_library) {
      file.bind(1, std::string("/lib/") + f.name).bind(2, f.name).bind(3, f.indexed).run();
      // SQLite refuses new values on a statement that has run until it is reset.
      file.reset();
      // Read before the pages go in, because their inserts change the connection's last row id.
      const std::int64_t id = conn.last_insert_rowid();
      for (std::size_t i = 0; i < f.pages.size(); ++i) {
        page.bind(1, id).bind(2, static_cast<std::int64_t>(i + 1)).bind(3, f.pages[i]).run();
        page.reset();
      }
    }
    // Rows of a file that a scan has deleted since: no files row to mark.
    page.bind(1, std::int64_t{999}).bind(2, 1).bind(3, "שלום עולם").run();
    fill.commit();
  }

  // The first column of the first row, or -1 if there is none. Its own connection shows what is
  // committed, not what another one has pending.
  std::int64_t number(std::string_view sql) {
    db::connection conn(db_path);
    auto query = conn.prepare(sql);
    return query.step() ? query.column_int64(0) : -1;
  }
  // Gives -1 for a name that is not in the table, so a lost file matches neither 0 nor 1.
  int is_indexed(const char* name) {
    db::connection conn(db_path);
    auto query = conn.prepare("SELECT scanned FROM files WHERE filename=?");
    query.bind(1, name);
    return query.step() ? static_cast<int>(query.column_int64(0)) : -1;
  }
  // Joins every page row into one string, so that a single comparison shows whether a text, a
  // number or a row changed.
  std::string page_texts() {
    db::connection conn(db_path);
    auto query = conn.prepare(
        "SELECT group_concat(file_id || ':' || page_num || ':' || content, '|') FROM pages");
    return query.step() ? query.column_text(0) : "";
  }

  temp_dir dir;
  // Built from dir, which must therefore stay declared above it: members are initialised in the
  // order of declaration.
  std::filesystem::path db_path = dir / "library.db";
};

TEST_F(stored_text_upgrade_test, marks_only_the_files_with_right_to_left_text_once) {
  const std::string texts_before = page_texts();
  ASSERT_EQ(number("PRAGMA user_version"), 0);
  {
    db::connection conn(db_path);
    // Five files hold right-to-left text, already-unindexed.pdf among them although its mark was 0
    // before. The leftover rows of file 999 would have made a sixth.
    EXPECT_EQ(mark_right_to_left_files(conn), std::optional<std::int64_t>(5));
  }
  struct expectation {
    const char* name;
    int indexed;
  };
  const expectation expected[] = {
      {"word-reversed.pdf", 0},
      {"english.pdf", 1},
      {"hebrew-on-page-three.pdf", 0},
      {"arabic.pdf", 0},
      {"hebrew-presentation-form.pdf", 0},
      {"latin-accents.pdf", 1},
      {"already-unindexed.pdf", 0},
      {"no-pages.pdf", 1},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(is_indexed(e.name), e.indexed);
  }
  EXPECT_EQ(number("PRAGMA user_version"), reading_order_texts);
  EXPECT_EQ(page_texts(), texts_before) << "the texts stay until the indexer replaces them";
  // Still the eight files of the list: no row was made up for file 999.
  EXPECT_EQ(number("SELECT count(*) FROM files"), 8);

  // An indexing run has read the Hebrew file again; a second start-up leaves it indexed.
  db::connection(db_path).exec("UPDATE files SET scanned=1 WHERE filename='word-reversed.pdf'");
  db::connection conn(db_path);
  // No value means that the work was done before, as the version tells; a run that finds nothing
  // to mark returns 0 instead. Without this the file read again would be marked at every start-up.
  EXPECT_EQ(mark_right_to_left_files(conn), std::nullopt);
  EXPECT_EQ(is_indexed("word-reversed.pdf"), 1);
  EXPECT_EQ(number("PRAGMA user_version"), reading_order_texts);
}

TEST(stored_text_upgrade, a_new_library_gets_the_version_at_once) {
  temp_dir dir;
  library::init_db(dir / "library.db");
  db::connection conn(dir / "library.db");
  // Zero and not an empty result: the upgrade did run, on a library without files, and set the
  // version.
  EXPECT_EQ(mark_right_to_left_files(conn), std::optional<std::int64_t>(0));
  auto version = conn.prepare("PRAGMA user_version");
  ASSERT_TRUE(version.step());
  EXPECT_EQ(version.column_int64(0), reading_order_texts);
}

TEST(stored_text_upgrade, a_library_without_the_full_text_table_only_gets_the_version) {
  temp_dir dir;
  library::init_db(dir / "library.db");
  db::connection conn(dir / "library.db");
  conn.exec("DROP TABLE pages");
  conn.exec(
      "INSERT INTO files (path, filename, mod_time, scanned) VALUES ('/a/שלום.pdf', 'שלום.pdf', 1, "
      "1)");
  // The Hebrew in the path and file name does not count, only page texts do, and without their
  // table there are none. The file stays indexed.
  EXPECT_EQ(mark_right_to_left_files(conn), std::optional<std::int64_t>(0));
  auto query =
      conn.prepare("SELECT scanned, (SELECT user_version FROM pragma_user_version) FROM files");
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_int64(0), 1);
  EXPECT_EQ(query.column_int64(1), reading_order_texts);
}

// A failure changes nothing, so that the next start-up tries again and then succeeds.
TEST_F(stored_text_upgrade_test, a_locked_or_read_only_library_is_left_as_it_was) {
  struct test_case {
    const char* name;
    bool lock;
    const char* pragma;
    int expected_code;
  };
  const test_case cases[] = {
      {"another connection writes", true, nullptr, SQLITE_BUSY},
      {"the database cannot be written", false, "PRAGMA query_only=1", SQLITE_READONLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db::connection holder(db_path);
    std::optional<db::transaction> held;
    // An immediate transaction takes the write lock at once, without a write. The optional lets it
    // be released in the middle of the loop body.
    if (c.lock) held.emplace(holder, db::transaction::kind::immediate);
    db::connection conn(db_path);
    // Wait a tenth of a second for the lock, then give up with SQLITE_BUSY.
    conn.exec("PRAGMA busy_timeout=100");
    if (c.pragma != nullptr) conn.exec(c.pragma);
    try {
      mark_right_to_left_files(conn);
      // Reached only if the call did not throw, which would otherwise pass unnoticed.
      ADD_FAILURE() << "no failure";
    } catch (const db::db_error& e) {
      EXPECT_EQ(e.code(), c.expected_code) << e.what();
    }
    // The failed call must not leave its transaction open on the connection.
    EXPECT_FALSE(conn.in_transaction());
    held.reset();
    EXPECT_EQ(number("PRAGMA user_version"), 0);
    // The one file is already-unindexed.pdf, which was at 0 from the start; a half-done upgrade
    // would show more.
    EXPECT_EQ(number("SELECT count(*) FROM files WHERE scanned=0"), 1);
  }
  db::connection conn(db_path);
  // The failures left the version at 0, so the call now does the full work and marks the same five
  // files.
  EXPECT_EQ(mark_right_to_left_files(conn), std::optional<std::int64_t>(5));
}

TEST(stored_text_upgrade, a_file_that_is_no_database_prints_one_line) {
  temp_dir dir;
  // A page's length of plain letters has no SQLite header, so SQLite rejects the file when it
  // first reads it.
  testing::write_file(dir / "library.db", std::string(4096, 'x'));
  ::testing::internal::CaptureStdout();
  // Unlike mark_right_to_left_files, this takes a path and reports the failure on standard output;
  // an exception from it would fail the test.
  upgrade_stored_texts(dir / "library.db");
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(output.starts_with("Stored Text Upgrade Error: ")) << output;
  // The first line break is the last character, so the message is exactly one line.
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
  // The file must also be left as it was, byte for byte.
  EXPECT_EQ(testing::read_file(dir / "library.db"), std::string(4096, 'x'));
}

}  // namespace
}  // namespace velmora::indexing

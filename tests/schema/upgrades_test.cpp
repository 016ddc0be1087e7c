// The start-up upgrades of a library that an earlier version wrote, on real SQLite files: each
// versioned step marks the files it is about once, in its turn, and changes nothing when it fails.

#include "schema/upgrades.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "indexing/library_fixture.hpp"
#include "indexing/library_health.hpp"
#include "schema/tables.hpp"
#include "support/temp_dir.hpp"

namespace velmora::schema {
namespace {

using testing::library_fixture;
using testing::temp_dir;

void set_version(library_fixture& lib, int version) {
  lib.exec("PRAGMA user_version=" + std::to_string(version));
}

// ---------------------------------------------------------------------------------------------
// Texts stored before reading order: the right-to-left files.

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

// Fills a new library with old_library before each test. The query helpers open a connection of
// their own on each call, so they see what has been committed and not what a step still holds in
// its transaction.
class stored_text_upgrade_test : public ::testing::Test {
 protected:
  void SetUp() override {
    init_db(db_path);
    db::connection conn(db_path);
    // One transaction around all the inserts; the rows are kept by the commit at the end.
    db::transaction fill(conn);
    auto file =
        conn.prepare("INSERT INTO files (path, filename, mod_time, scanned) VALUES (?, ?, 1.5, ?)");
    auto page = conn.prepare("INSERT INTO pages VALUES (?, ?, ?)");
    for (const auto& f : old_library) {
      // The two statements are prepared once and used for every row, so each is reset after its
      // run, before new values are bound.
      file.bind(1, std::string("/lib/") + f.name).bind(2, f.name).bind(3, f.indexed).run();
      file.reset();
      // Read before the page inserts below, which change the connection's last rowid themselves.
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

  // Gives -1 when the query has no row, so that a missing row is not mistaken for a stored 0.
  std::int64_t number(std::string_view sql) {
    db::connection conn(db_path);
    auto query = conn.prepare(sql);
    return query.step() ? query.column_int64(0) : -1;
  }
  // The scanned flag of a file, or -1 if no file has that name.
  int is_indexed(const char* name) {
    db::connection conn(db_path);
    auto query = conn.prepare("SELECT scanned FROM files WHERE filename=?");
    query.bind(1, name);
    return query.step() ? static_cast<int>(query.column_int64(0)) : -1;
  }
  // All page rows in one string, with their file id and page number, so that a changed, lost or
  // added row shows in a single comparison.
  std::string page_texts() {
    db::connection conn(db_path);
    auto query = conn.prepare(
        "SELECT group_concat(file_id || ':' || page_num || ':' || content, '|') FROM pages");
    return query.step() ? query.column_text(0) : "";
  }

  temp_dir dir;
  std::filesystem::path db_path = dir / "library.db";
};

TEST_F(stored_text_upgrade_test, marks_only_the_files_with_right_to_left_text_once) {
  const std::string texts_before = page_texts();
  ASSERT_EQ(number("PRAGMA user_version"), 0);
  {
    db::connection conn(db_path);
    // Five of the eight files hold right-to-left text: four indexed ones and
    // already-unindexed.pdf, whose flag is 0 before the step. The pages of file 999 would make a
    // sixth, but it has no files row.
    EXPECT_EQ(mark_right_to_left_files(conn), std::optional<std::int64_t>(5));
  }
  struct expectation {
    const char* name;
    int indexed;
  };
  // One right-to-left page is enough to mark a file, as the file with Hebrew on its third page
  // shows. Accents, Greek and Cyrillic do not count, nor does a file without pages.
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
  EXPECT_EQ(number("SELECT count(*) FROM files"), 8);

  // An indexing run has read the Hebrew file again; a second start-up leaves it indexed.
  db::connection(db_path).exec("UPDATE files SET scanned=1 WHERE filename='word-reversed.pdf'");
  db::connection conn(db_path);
  // No value means that the step did not run, because the version is already reached. A step that
  // runs and finds nothing gives 0, as for a new library below.
  EXPECT_EQ(mark_right_to_left_files(conn), std::nullopt);
  EXPECT_EQ(is_indexed("word-reversed.pdf"), 1);
  EXPECT_EQ(number("PRAGMA user_version"), reading_order_texts);
}

TEST(stored_text_upgrade, a_new_library_gets_the_version_at_once) {
  temp_dir dir;
  init_db(dir / "library.db");
  db::connection conn(dir / "library.db");
  // There is nothing to mark, but the version is still written, so files indexed later are not
  // marked by a later start-up.
  EXPECT_EQ(mark_right_to_left_files(conn), std::optional<std::int64_t>(0));
  auto version = conn.prepare("PRAGMA user_version");
  ASSERT_TRUE(version.step());
  EXPECT_EQ(version.column_int64(0), reading_order_texts);
}

TEST(stored_text_upgrade, a_library_without_the_full_text_table_only_gets_the_version) {
  temp_dir dir;
  init_db(dir / "library.db");
  db::connection conn(dir / "library.db");
  // Without pages there are no stored texts to look through. The file added next has Hebrew in its
  // path and name, which must not count: it stays indexed.
  conn.exec("DROP TABLE pages");
  conn.exec(
      "INSERT INTO files (path, filename, mod_time, scanned) VALUES ('/a/שלום.pdf', 'שלום.pdf', 1, "
      "1)");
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
    // An immediate transaction takes the write lock at its start. A deferred one would hold no
    // lock until its first write, and the step would not be blocked.
    if (c.lock) held.emplace(holder, db::transaction::kind::immediate);
    db::connection conn(db_path);
    // Sets the wait for the held lock to a tenth of a second, after which SQLite reports
    // SQLITE_BUSY.
    conn.exec("PRAGMA busy_timeout=100");
    // With query_only on, SQLite refuses each write on this connection with SQLITE_READONLY, while
    // reads still work.
    if (c.pragma != nullptr) conn.exec(c.pragma);
    try {
      mark_right_to_left_files(conn);
      ADD_FAILURE() << "no failure";
    } catch (const db::db_error& e) {
      EXPECT_EQ(e.code(), c.expected_code) << e.what();
    }
    // The step must end its own transaction when it fails; one left open would stay on the
    // caller's connection.
    EXPECT_FALSE(conn.in_transaction());
    // Gives the write lock back, so that neither the next case nor the last call of the test meets
    // it.
    held.reset();
    EXPECT_EQ(number("PRAGMA user_version"), 0);
    // The one file is already-unindexed.pdf, which was at 0 from the beginning. A second one would
    // mean that marks had stayed without their version.
    EXPECT_EQ(number("SELECT count(*) FROM files WHERE scanned=0"), 1);
  }
  db::connection conn(db_path);
  // The same count as in an undisturbed library: the two failed attempts left all the work to be
  // done.
  EXPECT_EQ(mark_right_to_left_files(conn), std::optional<std::int64_t>(5));
}

TEST(stored_text_upgrade, a_file_that_is_no_database_prints_one_line) {
  temp_dir dir;
  testing::write_file(dir / "library.db", std::string(4096, 'x'));
  ::testing::internal::CaptureStdout();
  // Unlike the mark functions, which throw, the runner of a step turns the failure into a line on
  // standard output.
  run_upgrade_step(dir / "library.db", upgrade_step::stored_texts);
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(output.starts_with("Stored Text Upgrade Error: ")) << output;
  // The first line break is also the last character, so the output is exactly one line.
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
  EXPECT_EQ(testing::read_file(dir / "library.db"), std::string(4096, 'x'));
}

// ---------------------------------------------------------------------------------------------
// Libraries indexed before their health was kept: the files without text or reason.

TEST(health_upgrade, files_without_text_or_reason_are_read_again_once) {
  // One file for each case: with text, without text or reason, without text but with a reason, and
  // not yet indexed. Only the second is to be marked.
  library_fixture lib;
  const auto text = lib.add_file("/books/text.pdf");
  const auto scan = lib.add_file("/books/scan.pdf");
  const auto explained = lib.add_file("/books/locked.pdf");
  const auto waiting = lib.add_file("/books/new.pdf");
  lib.exec("UPDATE files SET scanned=1 WHERE id IN (" + std::to_string(text) + "," +
           std::to_string(scan) + "," + std::to_string(explained) + ")");
  // Rows stored the way the first indexer did, without the rowid ranges of today.
  lib.exec("INSERT INTO pages VALUES (" + std::to_string(text) + ", 1, 'some text')");
  {
    // Gives the locked file a reason for its missing text, which is what sets it apart from the
    // scan.
    db::connection conn(lib.db_path);
    indexing::file_reading locked;
    locked.failure = indexing::health_reason::needs_password;
    locked.page_count = 1;
    indexing::record_file_health(conn, explained, locked);
  }
  // The version just before this step, from which it is due.
  set_version(lib, health_kept - 1);

  db::connection conn(lib.db_path);
  // Counts the scan alone. The waiting file has neither text nor reason either, but it is not
  // indexed, so it is not part of the count.
  EXPECT_EQ(mark_unexplained_files(conn), 1);
  EXPECT_EQ(lib.is_indexed(text), 1);
  EXPECT_EQ(lib.is_indexed(scan), 0);
  EXPECT_EQ(lib.is_indexed(explained), 1);
  EXPECT_EQ(lib.is_indexed(waiting), 0);
  EXPECT_EQ(lib.count("PRAGMA user_version"), health_kept);

  // Once only: read again with no text, a file stays as the new reading left it.
  lib.exec("UPDATE files SET scanned=1 WHERE id=" + std::to_string(scan));
  // The scan is again indexed without text or reason, the very state that was marked above. The
  // version alone keeps it from being marked at every start-up.
  EXPECT_EQ(mark_unexplained_files(conn), std::nullopt);
  EXPECT_EQ(lib.is_indexed(scan), 1);
}

TEST(health_upgrade, waits_for_the_upgrade_before_it) {
  library_fixture lib;
  const auto scan = lib.add_file("/books/scan.pdf");
  lib.exec("UPDATE files SET scanned=1");
  set_version(lib, 0);
  db::connection conn(lib.db_path);
  // The scan would qualify, but at version 0 an earlier step is still due. Running now and writing
  // its own version would make that step look done.
  EXPECT_EQ(mark_unexplained_files(conn), std::nullopt);
  EXPECT_EQ(lib.is_indexed(scan), 1);
  EXPECT_EQ(lib.count("PRAGMA user_version"), 0);
}

// ---------------------------------------------------------------------------------------------
// Texts stored before marks were kept on their letters in canonical order: the pointed files.

void add_page(library_fixture& lib, std::int64_t file, int page, const std::string& text) {
  db::connection conn(lib.db_path);
  conn.prepare("INSERT INTO pages VALUES (?, ?, ?)")
      .bind(1, file)
      .bind(2, page)
      .bind(3, text)
      .run();
}

TEST(mark_order_upgrade, files_with_pointed_text_are_read_again_once) {
  library_fixture lib;
  // A file with its page texts, and the scanned flag it must have after the step.
  struct file_case {
    const char* name;
    std::vector<std::string> pages;
    int indexed_after;
  };
  const std::vector<file_case> files = {
      // "השַמַָּׁיִם", as the earlier indexer stored Chromium's "הַשָּׁמַיִם".
      {"pointed-hebrew.pdf",
       {"English first", "\u05D4\u05E9\u05B7\u05DE\u05B7\u05B8\u05BC\u05C1\u05D9\u05B4\u05DD"},
       0},
      {"arabic-harakat.pdf", {"\u0633\u064E\u0644\u064E\u0627\u0645"}, 0},
      {"plain-hebrew.pdf", {"\u05E9\u05DC\u05D5\u05DD"}, 1},
      {"latin-accents.pdf", {"cafe\u0301 na\u00EFve"}, 1},
      {"hebrew-presentation-form.pdf", {"\uFB2A only"}, 1},  // shin with shin dot, no mark
      {"no-pages.pdf", {}, 1},
  };
  std::vector<std::int64_t> ids;
  for (const auto& f : files) {
    ids.push_back(lib.add_file(std::string("/lib/") + f.name));
    for (std::size_t p = 0; p < f.pages.size(); ++p)
      add_page(lib, ids.back(), static_cast<int>(p + 1), f.pages[p]);
  }
  lib.exec("UPDATE files SET scanned=1");
  set_version(lib, canonical_marks - 1);

  db::connection conn(lib.db_path);
  // The two are the Hebrew file with vowel points, found by its second page, and the Arabic one
  // with short vowels. The combining accent U+0301 on a Latin letter does not count, and U+FB2A is
  // a single character with no separate mark.
  EXPECT_EQ(mark_pointed_files(conn), 2);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    EXPECT_EQ(lib.is_indexed(ids[i]), files[i].indexed_after);
  }
  EXPECT_EQ(lib.count("PRAGMA user_version"), canonical_marks);

  // Once only: read again, a file stays as the new reading left it.
  lib.exec("UPDATE files SET scanned=1");
  EXPECT_EQ(mark_pointed_files(conn), std::nullopt);
  EXPECT_EQ(lib.is_indexed(ids[0]), 1);
}

TEST(mark_order_upgrade, waits_for_the_upgrades_before_it) {
  library_fixture lib;
  const auto pointed = lib.add_file("/lib/pointed.pdf");
  // A letter with two marks on it, which the step would mark if its turn had come.
  add_page(lib, pointed, 1, "\u05E9\u05B8\u05C1");
  lib.exec("UPDATE files SET scanned=1");
  // The last version is 3, as the runner's test below shows, so these are 0 and 1. The step starts
  // from 2, and at both of these it must leave flag and version alone.
  for (const int version : {0, canonical_marks - 2}) {
    SCOPED_TRACE(version);
    set_version(lib, version);
    db::connection conn(lib.db_path);
    EXPECT_EQ(mark_pointed_files(conn), std::nullopt);
    EXPECT_EQ(lib.is_indexed(pointed), 1);
    EXPECT_EQ(lib.count("PRAGMA user_version"), version);
  }
}

TEST(mark_order_upgrade, a_file_that_is_no_database_prints_one_line) {
  library_fixture lib;
  const auto file = lib.dir / "not-a-library.db";
  testing::write_file(file, std::string(4096, 'x'));
  ::testing::internal::CaptureStdout();
  // The same failure as for the stored texts, through another step: each step has its own words
  // before the error.
  run_upgrade_step(file, upgrade_step::mark_order);
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(output.starts_with("Mark Order Upgrade Error: ")) << output;
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
  EXPECT_EQ(testing::read_file(file), std::string(4096, 'x'));
}

// ---------------------------------------------------------------------------------------------
// The list and its runner.

// A library as an earlier version left it, at user version 0: a file whose stored text is
// right-to-left and one that gave no text, both indexed.
struct older_library : library_fixture {
  // The members below are initialised before this body runs, so both files exist when the UPDATE
  // marks them as indexed, and hebrew already holds the id for its page.
  older_library() {
    exec("UPDATE files SET scanned=1");
    exec("INSERT INTO pages VALUES (" + std::to_string(hebrew) +
         ", 1, '\u05E9\u05DC\u05D5\u05DD')");
  }
  std::int64_t hebrew = add_file("/lib/hebrew.pdf");
  std::int64_t scan = add_file("/lib/scan.pdf");
};

TEST(upgrade_library, runs_every_step_in_order_and_a_failed_step_holds_up_none_after_it) {
  older_library lib;
  // Each build notes the user version it finds: the versioned steps have all run before it.
  std::vector<std::string> builds_run;
  // Reads the version through a connection of its own, so what it notes is what the steps before
  // the build have committed.
  const auto note = [&](const char* name, const std::filesystem::path& db_path) {
    db::connection conn(db_path);
    auto version = conn.prepare("PRAGMA user_version");
    builds_run.push_back(name + std::string(" at ") +
                         std::to_string(version.step() ? version.column_int64(0) : -1));
  };
  const table_builds builds{
      .page_words =
          [&](const std::filesystem::path& db_path) {
            note("page_words", db_path);
            // Fails after noting its run, so the list shows both that this build was reached and
            // that the next one still ran.
            throw std::runtime_error("disk I/O error");
          },
      .document_fields =
          [&](const std::filesystem::path& db_path) { note("document_fields", db_path); }};
  ::testing::internal::CaptureStdout();
  upgrade_library(lib.db_path, builds);
  // The whole output is this one line: the exception's text after the name of the failed build,
  // and nothing from the versioned steps.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Word Index Build Error: disk I/O error\n");
  // Both builds find version 3, so the failure of the first did not change what the second starts
  // from.
  EXPECT_EQ(builds_run, (std::vector<std::string>{"page_words at 3", "document_fields at 3"}));
  EXPECT_EQ(lib.count("PRAGMA user_version"), canonical_marks);
  EXPECT_EQ(lib.is_indexed(lib.hebrew), 0) << "right-to-left text";
  EXPECT_EQ(lib.is_indexed(lib.scan), 0) << "no text and no reason";

  // Read again: the next start-up marks nothing, and the builds look again for themselves.
  lib.exec("UPDATE files SET scanned=1");
  ::testing::internal::CaptureStdout();
  // Neither build is given this time, and the empty output shows that a missing build is passed
  // over without an error line.
  upgrade_library(lib.db_path, {});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(lib.is_indexed(lib.hebrew), 1);
  // The scan still has no text and no reason. It stays indexed because the library has reached the
  // last version.
  EXPECT_EQ(lib.is_indexed(lib.scan), 1);
  EXPECT_EQ(lib.count("PRAGMA user_version"), canonical_marks);
}

TEST(upgrade_library, a_library_gets_only_the_steps_after_its_version) {
  older_library lib;
  // The library claims that the first step is done, so its Hebrew file must not be marked although
  // its text is right-to-left.
  set_version(lib, reading_order_texts);
  upgrade_library(lib.db_path, {});
  EXPECT_EQ(lib.is_indexed(lib.hebrew), 1) << "its texts are in reading order already";
  // The health step comes after the claimed version, so it runs and marks the file without text.
  EXPECT_EQ(lib.is_indexed(lib.scan), 0);
  // The mark order step has run as well, but the Hebrew text has letters without points, so it
  // left that file indexed.
  EXPECT_EQ(lib.count("PRAGMA user_version"), canonical_marks);
}

}  // namespace
}  // namespace velmora::schema

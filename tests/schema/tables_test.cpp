// The schema of library.db: created once, left alone at every later start, in WAL mode.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "schema/tables.hpp"
#include "support/temp_dir.hpp"

namespace velmora::schema {
namespace {

using testing::temp_dir;

// Every row of every table, as text, in a fixed order: what a restart must leave unchanged.
std::vector<std::string> all_rows(const std::filesystem::path& db_path) {
  db::connection conn(db_path);
  std::vector<std::string> rows;
  // The columns of a row are joined in SQL, where one NULL would turn the whole row's text into
  // NULL, so the rows under test set each column. Rows of pages are sorted by rowid, the order in
  // which they were stored.
  for (const char* sql :
       {"SELECT id || '|' || path || '|' || filename || '|' || mod_time || '|' || scanned FROM "
        "files ORDER BY id",
        "SELECT file_id || '|' || page_num || '|' || content FROM pages ORDER BY rowid",
        "SELECT path FROM favorites ORDER BY path",
        "SELECT path || '|' || last_access FROM history ORDER BY path"}) {
    auto statement = conn.prepare(sql);
    while (statement.step()) rows.push_back(statement.column_text(0));
  }
  return rows;
}

std::int64_t insert_file(db::connection& conn, const std::string& path) {
  auto insert = conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, ?, ?)");
  // The file name is what follows the last slash: "/a/1.pdf" gives "1.pdf". Without a slash rfind
  // gives npos, npos + 1 wraps to 0, and the whole path is the name.
  insert.bind(1, path).bind(2, path.substr(path.rfind('/') + 1)).bind(3, 1700000000.25).run();
  return conn.last_insert_rowid();
}

TEST(library_db, creates_the_four_tables_in_wal_mode) {
  temp_dir dir;
  const auto db_path = dir / "library.db";
  init_db(db_path);
  // A connection of the test's own, opened after init_db: WAL mode is kept in the database file,
  // so a later connection must find it too.
  db::connection conn(db_path);
  auto mode = conn.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.column_text(0), "wal");

  std::vector<std::string> tables;
  auto names = conn.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
      "('files', 'pages', 'favorites', 'history') ORDER BY name");
  while (names.step()) tables.push_back(names.column_text(0));
  // The IN list keeps out other tables, such as the sqlite_sequence that SQLite adds for
  // AUTOINCREMENT.
  EXPECT_EQ(tables, (std::vector<std::string>{"favorites", "files", "history", "pages"}));

  // SQLite keeps each statement's text as it was sent, without "IF NOT EXISTS".
  auto files_sql = conn.prepare("SELECT sql FROM sqlite_master WHERE name = 'files'");
  ASSERT_TRUE(files_sql.step());
  // Line breaks and indentation count here: a CREATE statement that is merely laid out differently
  // fails the comparison.
  EXPECT_EQ(files_sql.column_text(0),
            "CREATE TABLE files (\n"
            "                    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
            "                    path TEXT UNIQUE, filename TEXT, mod_time REAL, scanned INTEGER "
            "DEFAULT 0)");
}

TEST(library_db, a_restart_leaves_every_row_unchanged) {
  temp_dir dir;
  const auto db_path = dir / "library.db";
  init_db(db_path);
  {
    // The block ends this connection before the rows are read back and init_db runs again.
    db::connection conn(db_path);
    const auto id = insert_file(conn, "/books/שלום.pdf");
    conn.prepare("INSERT INTO pages VALUES (?, ?, ?)")
        .bind(1, id)
        .bind(2, 1)
        .bind(3, "page text")
        .run();
    conn.prepare("INSERT INTO favorites VALUES (?)").bind(1, "/books/שלום.pdf").run();
    conn.prepare("INSERT INTO history VALUES (?, ?)")
        .bind(1, "/books/שלום.pdf")
        .bind(2, 1700000001.5)
        .run();
  }
  const auto before = all_rows(db_path);
  // One row from each of the four tables. Without this check two empty lists would compare equal
  // and prove nothing.
  ASSERT_EQ(before.size(), 4u);
  init_db(db_path);
  init_db(db_path);
  EXPECT_EQ(all_rows(db_path), before);
}

TEST(library_db, tables_with_other_columns_are_left_as_they_are) {
  temp_dir dir;
  const auto db_path = dir / "library.db";
  {
    db::connection conn(db_path);
    conn.exec("CREATE TABLE files (name TEXT)");
    conn.exec("INSERT INTO files VALUES ('kept')");
  }
  // The name files is already taken by a table without path or scanned, and init_db must neither
  // fail on it nor replace it.
  init_db(db_path);
  db::connection conn(db_path);
  auto row = conn.prepare("SELECT name FROM files");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.column_text(0), "kept");
}

TEST(library_db, file_ids_are_never_reused) {
  temp_dir dir;
  const auto db_path = dir / "library.db";
  init_db(db_path);
  db::connection conn(db_path);
  EXPECT_EQ(insert_file(conn, "/a/1.pdf"), 1);
  EXPECT_EQ(insert_file(conn, "/a/2.pdf"), 2);
  EXPECT_EQ(insert_file(conn, "/a/3.pdf"), 3);
  conn.prepare("DELETE FROM files WHERE id = ?").bind(1, 3).run();
  // The largest id, 3, has just been deleted. A plain INTEGER PRIMARY KEY would hand out 3 again;
  // AUTOINCREMENT remembers it and goes on with 4.
  EXPECT_EQ(insert_file(conn, "/a/4.pdf"), 4);
  conn.exec("DELETE FROM files");
  init_db(db_path);
  // Even an emptied table and another init_db do not restart the count: 4 was the last id given,
  // so 5 follows.
  EXPECT_EQ(insert_file(conn, "/a/3.pdf"), 5) << "a file found again gets a new, larger id";
}

TEST(library_db, scanned_defaults_to_zero_and_paths_compare_exactly) {
  temp_dir dir;
  const auto db_path = dir / "library.db";
  init_db(db_path);
  db::connection conn(db_path);
  // The two paths differ in one capital letter. If the UNIQUE column ignored case, the second
  // insert would fail.
  insert_file(conn, "/a/Book.pdf");
  insert_file(conn, "/a/book.pdf");
  auto rows = conn.prepare("SELECT path, scanned FROM files ORDER BY id");
  std::vector<std::string> seen;
  while (rows.step()) {
    seen.push_back(rows.column_text(0));
    EXPECT_EQ(rows.column_int64(1), 0);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"/a/Book.pdf", "/a/book.pdf"}));
}

TEST(library_db, a_database_that_cannot_be_created_throws) {
  temp_dir dir;
  // SQLite creates a missing database file but not the folder it belongs in.
  EXPECT_THROW(init_db(dir / "missing" / "library.db"), db::db_error);
  std::filesystem::create_directories(dir / "a_folder");
  EXPECT_THROW(init_db(dir / "a_folder"), db::db_error);
  testing::write_file(dir / "not_a_database", std::string(4096, 'x'));
  EXPECT_THROW(init_db(dir / "not_a_database"), db::db_error);
}

}  // namespace
}  // namespace velmora::schema

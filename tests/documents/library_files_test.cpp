/*
 * Checks that a path counts as a library file only when a row of the files table holds exactly
 * that text, and that turning such a text into a filesystem path keeps its UTF-8. The fixture
 * gives each of its tests a new database with three rows.
 */
#include "documents/library_files.hpp"

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "schema/tables.hpp"
#include "support/temp_dir.hpp"

namespace velmora::documents {
namespace {

class library_files_test : public ::testing::Test {
 protected:
  void SetUp() override {
    schema::init_db(db_path);
    db::connection conn(db_path);
    auto insert = conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, ?, 0)");
    for (const char* path :
         {"/lib/Report.pdf", "/lib/\xd7\xa1\xd7\xa4\xd7\xa8.pdf", "C:/Docs/a.pdf"}) {
      insert.bind(1, path).bind(2, "x");
      insert.run();
      // SQLite refuses new values for a statement that has run until it is reset.
      insert.reset();
    }
  }

  // Must stay above db_path, whose initialiser uses it: members are initialised in the order of
  // their declaration.
  testing::temp_dir dir;
  std::filesystem::path db_path = dir / "library.db";
};

TEST_F(library_files_test, only_exact_rows_of_files_count) {
  struct case_t {
    const char* name;
    const char* path;
    bool expected;
  };
  const case_t cases[] = {
      {"a row", "/lib/Report.pdf", true},
      {"a hebrew row", "/lib/\xd7\xa1\xd7\xa4\xd7\xa8.pdf", true},
      {"a windows row", "C:/Docs/a.pdf", true},
      {"other letter case", "/lib/report.pdf", false},
      {"backslashes for slashes", "C:\\Docs\\a.pdf", false},
      {"a climb that ends at a row", "/lib/sub/../Report.pdf", false},
      {"doubled slash", "/lib//Report.pdf", false},
      {"trailing space", "/lib/Report.pdf ", false},
      {"a file of the machine", "/etc/passwd", false},
      {"empty", "", false},
      {"a pattern", "/lib/%", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_library_file(db_path, c.path), c.expected);
  }
}

TEST_F(library_files_test, a_database_without_files_fails_loudly) {
  const auto empty_db = dir / "empty.db";
  // No tables were made in this database. Answering false would make a wrong database look like
  // one that merely lacks the file.
  EXPECT_THROW(is_library_file(empty_db, "/lib/Report.pdf"), db::db_error);
}

TEST(file_path_of, keeps_utf8_names) {
  const std::string name = "/lib/\xd7\xa1\xd7\xa4\xd7\xa8 \"x\".pdf";
  const std::u8string expected(name.begin(), name.end());
  EXPECT_TRUE(file_path_of(name).u8string() == expected);
}

}  // namespace
}  // namespace velmora::documents

/*
 * Checks the record of opened documents: log_opened stores a path with the current time, and
 * recent_history lists the latest ones, newest first, with display names. Fixture tests begin with
 * a new database prepared by init_db and look at the table through stored_rows, which also shows
 * the times and the rows that the listing leaves out. The final test covers databases that cannot
 * be used, where logging and listing behave differently.
 */
#include "lists/history.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "schema/tables.hpp"
#include "support/temp_dir.hpp"

namespace velmora::lists {
namespace {

// One row as stored; last_access holds seconds since the epoch, with the fraction kept.
struct history_row {
  std::string path;
  double last_access;
};

class history_test : public ::testing::Test {
 protected:
  void SetUp() override { schema::init_db(db_path); }

  std::vector<history_row> stored_rows() {
    db::connection conn(db_path);
    // Ordering by rowid keeps this view independent of the times, which are what the tests
    // examine.
    db::statement select = conn.prepare("SELECT path, last_access FROM history ORDER BY rowid");
    std::vector<history_row> rows;
    while (select.step()) rows.push_back({select.column_text(0), select.column_double(1)});
    return rows;
  }

  testing::temp_dir dir;
  std::filesystem::path db_path = dir / "library.db";
};

TEST_F(history_test, logging_a_path_again_keeps_one_row_with_the_later_time_at_the_head) {
  log_opened(db_path, "/b/first.pdf");
  log_opened(db_path, "/b/second.pdf");
  const double before = stored_rows().at(0).last_access;
  log_opened(db_path, "/b/first.pdf");

  const auto rows = stored_rows();
  ASSERT_EQ(rows.size(), 2u);
  // The row is looked up by path, because logging again may either keep its place in the table or
  // move it.
  for (const auto& row : rows) {
    if (row.path == "/b/first.pdf") {
      EXPECT_GT(row.last_access, before);
    }
  }
  EXPECT_EQ(recent_history(db_path),
            (entry_list{{"/b/first.pdf", "first.pdf"}, {"/b/second.pdf", "second.pdf"}}));
}

TEST_F(history_test, the_time_is_seconds_since_the_epoch_with_fractions) {
  const double start =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  log_opened(db_path, "/b/doc.pdf");
  const double end =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto rows = stored_rows();
  ASSERT_EQ(rows.size(), 1u);
  // The stored time must lie between two clock readings. A time cut to whole seconds would mostly
  // fail: with a start of 100.4 it would be 100, which is too early.
  EXPECT_GE(rows[0].last_access, start);
  EXPECT_LE(rows[0].last_access, end);
}

TEST_F(history_test, listing_holds_the_fifty_latest_newest_first_and_the_table_keeps_all) {
  for (int i = 0; i < 60; ++i) log_opened(db_path, "/b/doc" + std::to_string(i) + ".pdf");

  const auto listed = recent_history(db_path);
  ASSERT_EQ(listed.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    // Index 0 must be doc59 and index 49 doc10; doc0 to doc9 fall out of the listing but stay in
    // the table.
    const std::string name = "doc" + std::to_string(59 - i) + ".pdf";
    EXPECT_EQ(listed[static_cast<std::size_t>(i)], (list_entry{"/b/" + name, name}));
  }
  EXPECT_EQ(stored_rows().size(), 60u);
}

TEST_F(history_test, an_empty_path_stores_nothing) {
  log_opened(db_path, "");
  EXPECT_TRUE(stored_rows().empty());
  EXPECT_TRUE(recent_history(db_path).empty());
}

TEST_F(history_test, entries_outlive_their_files_and_carry_display_names) {
  {
    db::connection conn(db_path);
    conn.exec(
        "INSERT INTO files (path, filename, mod_time) VALUES ('C:/b/gone.pdf', 'gone.pdf', 1)");
  }
  log_opened(db_path, "C:/b/gone.pdf");
  // Only an empty path is skipped; this one has an empty display name and is still logged.
  log_opened(db_path, "C:\\b\\sub\\");
  {
    db::connection conn(db_path);
    conn.exec("DELETE FROM files");
  }
  EXPECT_EQ(recent_history(db_path),
            (entry_list{{"C:\\b\\sub\\", ""}, {"C:/b/gone.pdf", "gone.pdf"}}));
}

TEST(history_failure_test, a_failed_log_is_ignored_and_a_failed_listing_is_a_failure) {
  testing::temp_dir dir;
  const auto no_tables = dir / "empty.db";
  const auto unreachable = dir / "missing-folder" / "library.db";
  for (const auto& db_path : {no_tables, unreachable}) {
    SCOPED_TRACE(db_path.string());
    // A failed log is swallowed, so the caller gets no sign that nothing was stored, whereas a
    // failed listing throws and cannot be mistaken for an empty history.
    EXPECT_NO_THROW(log_opened(db_path, "/a.pdf"));
    EXPECT_THROW(recent_history(db_path), db::db_error);
  }
}

}  // namespace
}  // namespace velmora::lists

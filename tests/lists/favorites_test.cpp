/*
 * Checks the list of favourites kept in the database: toggle_favorite adds a path or removes it
 * and tells which by its result, and list_favorites returns the paths with their display names.
 * Tests in the fixture start from a new database file prepared by init_db, and stored_rows counts
 * the table directly as a check independent of the listing. Later tests start toggles from several
 * threads at once, and use databases that refuse an insert or cannot be used at all.
 */
#include "lists/favorites.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "schema/tables.hpp"
#include "support/temp_dir.hpp"

namespace velmora::lists {
namespace {

class favorites_test : public ::testing::Test {
 protected:
  void SetUp() override { schema::init_db(db_path); }

  std::int64_t stored_rows() {
    db::connection conn(db_path);
    db::statement count = conn.prepare("SELECT count(*) FROM favorites");
    // A count without grouping gives exactly one row, so the result of step needs no check, but
    // the step must come before the column is read.
    count.step();
    return count.column_int64(0);
  }

  // Members are initialised in the order of declaration, so dir must stand before db_path, which
  // is built from it.
  testing::temp_dir dir;
  std::filesystem::path db_path = dir / "library.db";
};

TEST_F(favorites_test, toggle_adds_then_removes_and_leaves_other_favourites_alone) {
  EXPECT_TRUE(toggle_favorite(db_path, "/books/keep.pdf"));
  EXPECT_TRUE(toggle_favorite(db_path, "/books/a.pdf"));
  EXPECT_EQ(list_favorites(db_path).size(), 2u);

  // False means that the path was there and is now removed; true means that it was added.
  EXPECT_FALSE(toggle_favorite(db_path, "/books/a.pdf"));
  EXPECT_EQ(list_favorites(db_path), (entry_list{{"/books/keep.pdf", "keep.pdf"}}));

  EXPECT_TRUE(toggle_favorite(db_path, "/books/a.pdf"));
  EXPECT_EQ(stored_rows(), 2);
}

TEST_F(favorites_test, empty_listing_is_empty) { EXPECT_TRUE(list_favorites(db_path).empty()); }

TEST_F(favorites_test, entries_carry_the_display_name_of_their_path) {
  struct case_t {
    const char* name;
    std::string path;
    std::string display;
  };
  // The display name is what follows the last separator of either kind, or the colon of a drive,
  // as in "D:notes.pdf". A path that ends in a separator has an empty name but is still stored and
  // listed.
  const std::vector<case_t> cases = {
      {"forward slashes", "/home/u/books/guide.pdf", "guide.pdf"},
      {"backslashes", "C:\\Users\\u\\Report.PDF", "Report.PDF"},
      {"drive without separator", "D:notes.pdf", "notes.pdf"},
      {"trailing separator", "/home/u/books/", ""},
      {"trailing backslash", "C:\\books\\", ""},
      {"empty path", "", ""},
      {"no separator", "plain.pdf", "plain.pdf"},
      {"hebrew",
       "/home/u/\xD7\xA1\xD7\xA4\xD7\xA8\xD7\x99\xD7\x9D/\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.pdf",
       "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A database for each case keeps the listing to one entry, so the comparison needs no
    // knowledge of order.
    testing::temp_dir case_dir;
    const auto case_db = case_dir / "library.db";
    schema::init_db(case_db);
    ASSERT_TRUE(toggle_favorite(case_db, c.path));
    EXPECT_EQ(list_favorites(case_db), (entry_list{{c.path, c.display}}));
  }
}

TEST_F(favorites_test, paths_differing_only_in_letter_case_are_separate_favourites) {
  EXPECT_TRUE(toggle_favorite(db_path, "/Books/A.pdf"));
  // If the key ignored letter case, this toggle would find the first path and remove it, returning
  // false.
  EXPECT_TRUE(toggle_favorite(db_path, "/books/a.pdf"));
  EXPECT_FALSE(toggle_favorite(db_path, "/Books/A.pdf"));
  EXPECT_EQ(list_favorites(db_path), (entry_list{{"/books/a.pdf", "a.pdf"}}));
}

TEST_F(favorites_test, a_favourite_outlives_its_file) {
  {
    db::connection conn(db_path);
    conn.exec(
        "INSERT INTO files (path, filename, mod_time) VALUES ('/b/gone.pdf', 'gone.pdf', 1.5)");
  }
  ASSERT_TRUE(toggle_favorite(db_path, "/b/gone.pdf"));
  {
    db::connection conn(db_path);
    // Removing the file's row must not carry over to favorites, so the favourite has to stand
    // without a matching row in files.
    conn.exec("DELETE FROM files");
  }
  EXPECT_EQ(list_favorites(db_path), (entry_list{{"/b/gone.pdf", "gone.pdf"}}));
}

// Toggles of one path started together must be serialised: the answers alternate, so an even
// number of them leaves the table as it was, half of them having added and half removed.
TEST_F(favorites_test, simultaneous_toggles_of_one_path_are_serialised) {
  constexpr int rounds = 5;
  // The number must be even: from an absent path, eight toggles give four additions and four
  // removals, and the path is absent again.
  constexpr int toggles = 8;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<int> added{0};
    std::atomic<int> removed{0};
    std::atomic<int> failed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < toggles; ++i) {
      // The threads hold at the flag until all have been created, so that their toggles overlap as
      // far as possible.
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        // An exception leaving the thread's function would end the program; counted here, it fails
        // the test with the round's number instead.
        try {
          (toggle_favorite(db_path, "/shared/one.pdf") ? added : removed)++;
        } catch (const std::exception&) {
          failed++;
        }
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(added.load(), toggles / 2);
    EXPECT_EQ(removed.load(), toggles / 2);
    // The empty table is also the starting state that the next round relies on.
    EXPECT_EQ(stored_rows(), 0);
  }
}

// Only the key's uniqueness turns a toggle into a removal; another failed constraint is a failure
// that changes nothing.
TEST(favorites_failure_test, other_insert_failures_are_thrown_and_change_nothing) {
  testing::temp_dir dir;
  const auto db_path = dir / "library.db";
  {
    db::connection conn(db_path);
    // The table is made by hand to add a length check. The path toggled below has 21 characters
    // and is not stored yet, so its insert breaks the check and not the uniqueness of the key,
    // while "/short" with six passes.
    conn.exec("CREATE TABLE favorites (path TEXT PRIMARY KEY CHECK (length(path) < 10))");
    conn.exec("INSERT INTO favorites VALUES ('/short')");
  }
  EXPECT_THROW(toggle_favorite(db_path, "/a/very/long/path.pdf"), db::db_error);
  EXPECT_EQ(list_favorites(db_path), (entry_list{{"/short", "short"}}));
}

TEST(favorites_failure_test, a_database_that_cannot_be_used_is_a_failure) {
  testing::temp_dir dir;
  // No init_db runs here, so the first database has no favorites table, and the second lies in a
  // folder that was never created.
  const auto no_tables = dir / "empty.db";
  const auto unreachable = dir / "missing-folder" / "library.db";
  for (const auto& db_path : {no_tables, unreachable}) {
    SCOPED_TRACE(db_path.string());
    EXPECT_THROW(toggle_favorite(db_path, "/a.pdf"), db::db_error);
    EXPECT_THROW(list_favorites(db_path), db::db_error);
  }
}

}  // namespace
}  // namespace velmora::lists

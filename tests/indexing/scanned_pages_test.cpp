// The scanned pages of the library as their table keeps them: recorded by reading, kept over a
// second reading of an unchanged file, stored by recognition only while still current, and
// gone with their file.

#include "indexing/scanned_pages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.hpp"
#include "indexing/library_fixture.hpp"
#include "indexing/page_rows.hpp"

namespace velmora::indexing {
namespace {

using testing::library_fixture;
using testing::page_row;

// A half is exact in binary, so this time and first_time plus 1 or 60 compare equal after a trip
// through the database.
constexpr double first_time = 1000.5;

// One row of scanned_pages with the state as its raw number, so the tests also pin the stored
// values: 0 for a page still waiting, 1 for a recognised one, 2 for a failed one. Of the words
// only their presence is kept.
struct stored_page {
  int page;
  int state;
  bool has_words;
  bool operator==(const stored_page&) const = default;
};

// GoogleTest prints a mismatch through this operator; without it a failure would show the struct
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const stored_page& p) {
  return out << "{" << p.page << ", " << p.state << ", " << p.has_words << "}";
}

// Opens a connection of its own and so sees only what was committed. The order by page lets the
// tests compare whole vectors.
std::vector<stored_page> pages_of(library_fixture& lib, std::int64_t id) {
  db::connection conn(lib.db_path);
  auto st = conn.prepare(
      "SELECT page_num, state, words IS NOT NULL FROM scanned_pages WHERE file_id=? "
      "ORDER BY page_num");
  st.bind(1, id);
  std::vector<stored_page> pages;
  while (st.step())
    pages.push_back({static_cast<int>(st.column_int64(0)), static_cast<int>(st.column_int64(1)),
                     st.column_int64(2) != 0});
  return pages;
}

// What a batch of the indexer does for one file: its rows replaced, its scanned pages recorded.
void read_file(library_fixture& lib, std::int64_t id, double time, const std::vector<int>& scans,
               const std::vector<std::pair<int, std::string>>& texts = {}) {
  db::connection conn(lib.db_path);
  db::transaction writing(conn, db::transaction::kind::immediate);
  page_row_writer rows(conn);
  // The old rows go before the inserts, or a second reading would leave each page's text in the
  // index twice.
  rows.remove_file(id);
  for (const auto& [page, text] : texts) rows.insert(id, page, text);
  // Comes after remove_file because it also brings back, through the same writer, the rows of
  // pages whose recognition is kept; in the other order those rows would be deleted again.
  record_scanned_pages(conn, rows, id, time, scans);
  // Marks the file indexed under the time just read. The tests below expect results to be taken
  // only while scanned is 1 and the time agrees.
  conn.prepare("UPDATE files SET scanned=1, mod_time=? WHERE id=?").bind(1, time).bind(2, id).run();
  writing.commit();
}

// Cuts the line at single spaces and gives each word a box 30 wide, 40 after the one before.
// "recognised words here" gets boxes from x 10 to 40, 50 to 80 and 90 to 120. An empty line gives
// no words.
std::vector<recognised::word> words(const std::string& line) {
  std::vector<recognised::word> result;
  float x = 10;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    result.push_back({line.substr(start, end - start), {x, 10, x + 30, 20}, 0});
    x += 40;
    // Steps over the space. After the last word start is size + 1, which ends the loop as well.
    start = end + 1;
  }
  return result;
}

// Returns how many of the results were taken, which is how the tests tell a stored result from a
// refused one.
int store(library_fixture& lib, std::vector<page_recognition> results) {
  db::connection conn(lib.db_path);
  return store_recognitions(conn, results);
}

// The time is the one the page was waiting under, so a test can pass off a result as coming from
// another reading of the file.
waiting_page waiting(std::int64_t id, int page, double time) { return {id, page, time, "", ""}; }

// Takes one file through three readings, with recognition after the first. The second has the same
// time and must keep the results; the third has a later time and must drop them.
TEST(scanned_pages, recognised_pages_stay_over_a_second_reading_of_the_same_file) {
  library_fixture lib;
  const auto id = lib.add_file("/books/scan.pdf", first_time);
  read_file(lib, id, first_time, {2, 3, 4}, {{1, "printed title page"}});
  EXPECT_EQ(pages_of(lib, id),
            (std::vector<stored_page>{{2, 0, false}, {3, 0, false}, {4, 0, false}}));

  // Page 2 succeeds, page 3 fails and page 4 gets no result. A failure is recorded too, hence 2
  // and not 1.
  EXPECT_EQ(store(lib, {{waiting(id, 2, first_time), scan_state::recognised,
                         words("recognised words here")},
                        {waiting(id, 3, first_time), scan_state::failed, {}}}),
            2);
  // Only the recognised page gains a row in the index; the failed one adds none.
  EXPECT_EQ(lib.rows_of(id), (std::vector<page_row>{{id, 1, "printed title page"},
                                                    {id, 2, "recognised words here"}}));

  // Read again unchanged (a reset): recognition's work stays, its text comes back with the rest.
  read_file(lib, id, first_time, {2, 3, 4}, {{1, "printed title page"}});
  EXPECT_EQ(pages_of(lib, id),
            (std::vector<stored_page>{{2, 1, true}, {3, 2, false}, {4, 0, false}}));
  EXPECT_EQ(lib.rows_of(id), (std::vector<page_row>{{id, 1, "printed title page"},
                                                    {id, 2, "recognised words here"}}));
  db::connection conn(lib.db_path);
  EXPECT_EQ(recognised_words_of(conn, "/books/scan.pdf").at(2), words("recognised words here"));
  // Page 3 failed, so it has no words to give although page 2 of the same file has.
  EXPECT_EQ(recognised_words_of(conn, "/books/scan.pdf", 3).size(), 0u);

  // Changed on disk: every page waits again, and pages that are no scans any more go.
  read_file(lib, id, first_time + 60, {2, 4});
  // Page 3 is missing from the new list of scans and goes; pages 2 and 4 are back at state 0
  // without words.
  EXPECT_EQ(pages_of(lib, id), (std::vector<stored_page>{{2, 0, false}, {4, 0, false}}));
  EXPECT_TRUE(lib.rows_of(id).empty());
  EXPECT_TRUE(recognised_words_of(conn, "/books/scan.pdf").empty());
}

TEST(scanned_pages, only_current_results_are_stored) {
  library_fixture lib;
  const auto id = lib.add_file("/books/scan.pdf", first_time);
  read_file(lib, id, first_time, {1, 2, 3});
  const auto result = [&](int page, double time) {
    return page_recognition{waiting(id, page, time), scan_state::recognised, words("some text")};
  };
  // The cases run in order on one library: "already stored" is refused only because "current"
  // stored page 1 just before it.
  struct {
    const char* name;
    page_recognition result;
    bool stored;
  } cases[] = {
      {"current", result(1, first_time), true},
      {"already stored", result(1, first_time), false},
      {"read at another time", result(2, first_time + 1), false},
      {"no such page", result(9, first_time), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store(lib, {c.result}), c.stored ? 1 : 0);
  }
  // A file that a scan marked changed (not indexed now) takes no result.
  lib.exec("UPDATE files SET scanned=0 WHERE id=" + std::to_string(id));
  // Page and time are right here, so the file's scanned mark alone makes the difference.
  EXPECT_EQ(store(lib, {result(3, first_time)}), 0);
  EXPECT_EQ(lib.rows_of(id), (std::vector<page_row>{{id, 1, "some text"}}));
  // A text too short for a row still counts as recognised.
  lib.exec("UPDATE files SET scanned=1 WHERE id=" + std::to_string(id));
  // The result counts as stored, yet the file keeps its single row, that of page 1.
  EXPECT_EQ(store(lib, {{waiting(id, 2, first_time), scan_state::recognised, words("a b")}}), 1);
  EXPECT_EQ(lib.rows_of(id).size(), 1u);

  db::connection conn(lib.db_path);
  const scan_counts counts = count_scanned_pages(conn);
  // Pages 1 and 2 are recognised, the second without a row; page 3 still waits, as its only result
  // was refused.
  EXPECT_EQ(counts.total(), 3);
  EXPECT_EQ(counts.recognised, 2);
  EXPECT_EQ(counts.waiting, 1);
  // An assertion that stops the test, since the next line reads element 0.
  ASSERT_EQ(waiting_pages_after(conn, 0, 0, 10).size(), 1u);
  EXPECT_EQ(waiting_pages_after(conn, 0, 0, 10)[0].page_number, 3);
}

// The key is a file and a page, and the list goes on strictly after it, so a caller can pass the
// last page it got to fetch the next ones.
TEST(scanned_pages, waiting_pages_come_in_order_after_a_key) {
  library_fixture lib;
  const auto a = lib.add_file("/books/a.pdf", first_time);
  const auto b = lib.add_file("/books/b.pdf", first_time);
  read_file(lib, a, first_time, {1, 5});
  read_file(lib, b, first_time, {2});
  db::connection conn(lib.db_path);
  auto keys = [&](std::int64_t file, int page, int limit) {
    std::vector<std::pair<std::int64_t, int>> found;
    for (const auto& p : waiting_pages_after(conn, file, page, limit))
      found.emplace_back(p.file_id, p.page_number);
    return found;
  };
  using keys_t = std::vector<std::pair<std::int64_t, int>>;
  // The key 0, 0 comes before every page here and so starts from the beginning.
  EXPECT_EQ(keys(0, 0, 10), (keys_t{{a, 1}, {a, 5}, {b, 2}}));
  // The page named by the key is itself left out: after page 1 of a comes page 5, then the next
  // file.
  EXPECT_EQ(keys(a, 1, 10), (keys_t{{a, 5}, {b, 2}}));
  EXPECT_EQ(keys(0, 0, 2), (keys_t{{a, 1}, {a, 5}}));
  EXPECT_EQ(keys(b, 2, 10), keys_t{});
  EXPECT_EQ(waiting_pages_after(conn, 0, 0, 1).at(0).path, "/books/a.pdf");
}

// Only the files row is deleted, by plain SQL and without a call to the indexing code, and the
// scanned pages must go with it.
TEST(scanned_pages, leave_with_their_file) {
  library_fixture lib;
  const auto id = lib.add_file("/books/scan.pdf", first_time);
  read_file(lib, id, first_time, {1});
  lib.exec("DELETE FROM files WHERE id=" + std::to_string(id));
  EXPECT_EQ(lib.count("SELECT count(*) FROM scanned_pages"), 0);
}

}  // namespace
}  // namespace velmora::indexing

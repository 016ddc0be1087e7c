// The library's health: why each file could not be read whole, as its table keeps it and as
// the library's health report gives it.

#include "indexing/library_health.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.hpp"
#include "indexing/library_fixture.hpp"

namespace velmora::indexing {
namespace {

using testing::library_fixture;

// Stores the reading in a committed transaction on a connection of its own, because
// read_library_health is given the path and not this connection.
void record(library_fixture& lib, std::int64_t id, const file_reading& reading) {
  db::connection conn(lib.db_path);
  db::transaction writing(conn);
  record_file_health(conn, id, reading);
  writing.commit();
}

// A reading that ended in an error. No rows are set, so all of `pages` count as pages without
// text: the locked case has 3 and expects 3.
file_reading failure(health_reason reason, std::string message, int pages = 0) {
  file_reading r;
  r.failure = reason;
  r.message = std::move(message);
  r.page_count = pages;
  return r;
}

// A reading that reached the end. The rows stay blank inside, since it is their number that stands
// for the pages with text: read_whole(10, 6) means four pages gave none.
file_reading read_whole(int pages, int with_text, std::vector<int> scans = {}) {
  file_reading r;
  r.page_count = pages;
  r.rows.resize(static_cast<std::size_t>(with_text));
  r.scanned_pages = std::move(scans);
  return r;
}

// The count of pages without text depends on the reason. A file with no text at all counts its
// pages, 12 in the image-only case though three scans are listed. A file with some text counts its
// scanned pages, so the half scanned case gives 2 and not the 4 pages that have no row.
TEST(library_health, each_reading_gives_its_reason) {
  struct {
    const char* name;
    file_reading reading;
    std::optional<health_reason> reason;
    std::string message;
    int without_text;
  } cases[] = {
      {"locked", failure(health_reason::needs_password, "the document needs a password", 3),
       health_reason::needs_password, "the document needs a password", 3},
      {"damaged", failure(health_reason::damaged, "cannot find page 4 in page tree", 9),
       health_reason::damaged, "cannot find page 4 in page tree", 9},
      {"too large", failure(health_reason::too_large, "document needs more than 2048 MB of memory"),
       health_reason::too_large, "document needs more than 2048 MB of memory", 0},
      {"too slow", failure(health_reason::too_slow, "page text extraction ran longer than 60 s"),
       health_reason::too_slow, "page text extraction ran longer than 60 s", 0},
      {"no pages at all", read_whole(0, 0), health_reason::damaged, "the document has no pages", 0},
      {"image-only", read_whole(12, 0, {1, 2, 3}), health_reason::no_text, "", 12},
      {"drawings only", read_whole(2, 0), health_reason::no_text, "", 2},
      {"half scanned", read_whole(10, 6, {2, 5}), health_reason::partial_text, "", 2},
      // Blank pages without an image make no file unhealthy.
      {"text with blank pages", read_whole(10, 8), std::nullopt, "", 0},
      {"all text", read_whole(3, 3), std::nullopt, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(health_of(c.reading), c.reason);
    // A fresh library for each case, so that the totals checked below come from this one file.
    library_fixture lib;
    const auto id = lib.add_file("/books/file.pdf");
    record(lib, id, c.reading);
    const library_health health = read_library_health(lib.db_path);
    // A healthy file must not appear in the report at all, so there is no entry to compare.
    if (!c.reason) {
      EXPECT_TRUE(health.files.empty());
      continue;
    }
    ASSERT_EQ(health.files.size(), 1u);
    EXPECT_EQ(health.files[0].path, "/books/file.pdf");
    EXPECT_EQ(health.files[0].reason, *c.reason);
    EXPECT_EQ(health.files[0].message, c.message);
    EXPECT_EQ(health.files[0].page_count, c.reading.page_count);
    EXPECT_EQ(health.files[0].pages_without_text, c.without_text);
    // The file counts once under its own reason and zero times under the others, which also
    // catches a file entered under two reasons.
    for (const auto reason : all_health_reasons)
      EXPECT_EQ(health.count(reason), reason == *c.reason ? 1 : 0) << reason_name(reason);
  }
}

// The files are added in the order b, a, c, so a report in order of insertion would fail the path
// checks: it has to be sorted by path.
TEST(library_health, a_reading_replaces_the_files_reason_and_a_file_leaves_with_it) {
  library_fixture lib;
  const auto locked = lib.add_file("/books/b-locked.pdf");
  const auto scan = lib.add_file("/books/a-scan.pdf");
  const auto gone = lib.add_file("/books/c-gone.pdf");
  record(lib, locked, failure(health_reason::needs_password, "locked", 1));
  record(lib, scan, read_whole(2, 0, {1, 2}));
  record(lib, gone, failure(health_reason::damaged, "broken"));

  library_health health = read_library_health(lib.db_path);
  ASSERT_EQ(health.files.size(), 3u);
  EXPECT_EQ(health.files[0].path, "/books/a-scan.pdf");
  EXPECT_EQ(health.files[1].path, "/books/b-locked.pdf");

  // Asking for one reason narrows the list of files but not the totals.
  health = read_library_health(lib.db_path, health_reason::no_text);
  ASSERT_EQ(health.files.size(), 1u);
  EXPECT_EQ(health.files[0].path, "/books/a-scan.pdf");
  EXPECT_EQ(health.count(health_reason::needs_password), 1);  // counts stay whole

  // Read whole again: the reason goes. Gone from the library: its row goes.
  record(lib, locked, read_whole(1, 1));
  // The row is deleted from `files` alone, and its health row has to go along with it.
  lib.exec("DELETE FROM files WHERE id=" + std::to_string(gone));
  health = read_library_health(lib.db_path);
  ASSERT_EQ(health.files.size(), 1u);
  EXPECT_EQ(health.files[0].path, "/books/a-scan.pdf");
  // Counts the table itself, since a report could hide a row left behind. The one row that remains
  // belongs to the scan: the locked file's went with its whole reading, the third with its file.
  EXPECT_EQ(lib.count("SELECT count(*) FROM file_health"), 1);
}

// Names and reasons must convert both ways without loss. A word that names no reason, or an empty
// one, gives no value instead of a default.
TEST(library_health, reason_names_read_back) {
  for (const auto reason : all_health_reasons)
    EXPECT_EQ(reason_from_name(reason_name(reason)), reason);
  EXPECT_EQ(reason_from_name("healthy"), std::nullopt);
  EXPECT_EQ(reason_from_name(""), std::nullopt);
}

}  // namespace
}  // namespace velmora::indexing

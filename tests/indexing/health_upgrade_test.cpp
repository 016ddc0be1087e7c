// Marking the files of a library indexed before the library's health was kept, on real SQLite
// files.

#include "indexing/health_upgrade.hpp"

#include <gtest/gtest.h>

#include <string>

#include "indexing/library_fixture.hpp"
#include "indexing/library_health.hpp"

namespace velmora::indexing {
namespace {

using testing::library_fixture;

void set_version(library_fixture& lib, int version) {
  lib.exec("PRAGMA user_version=" + std::to_string(version));
}

TEST(health_upgrade, files_without_text_or_reason_are_read_again_once) {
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
    db::connection conn(lib.db_path);
    file_reading locked;
    locked.failure = health_reason::needs_password;
    locked.page_count = 1;
    record_file_health(conn, explained, locked);
  }
  set_version(lib, health_kept - 1);

  db::connection conn(lib.db_path);
  EXPECT_EQ(mark_unexplained_files(conn), 1);
  EXPECT_EQ(lib.is_indexed(text), 1);
  EXPECT_EQ(lib.is_indexed(scan), 0);
  EXPECT_EQ(lib.is_indexed(explained), 1);
  EXPECT_EQ(lib.is_indexed(waiting), 0);
  EXPECT_EQ(lib.count("PRAGMA user_version"), health_kept);

  // Once only: read again with no text, a file stays as the new reading left it.
  lib.exec("UPDATE files SET scanned=1 WHERE id=" + std::to_string(scan));
  EXPECT_EQ(mark_unexplained_files(conn), std::nullopt);
  EXPECT_EQ(lib.is_indexed(scan), 1);
}

TEST(health_upgrade, waits_for_the_upgrade_before_it) {
  library_fixture lib;
  const auto scan = lib.add_file("/books/scan.pdf");
  lib.exec("UPDATE files SET scanned=1");
  set_version(lib, 0);
  db::connection conn(lib.db_path);
  EXPECT_EQ(mark_unexplained_files(conn), std::nullopt);
  EXPECT_EQ(lib.is_indexed(scan), 1);
  EXPECT_EQ(lib.count("PRAGMA user_version"), 0);
}

}  // namespace
}  // namespace velmora::indexing

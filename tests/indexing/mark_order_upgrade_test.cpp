// Marking the pointed files of a library whose texts were stored before marks were kept on their
// letters in canonical order, on real SQLite files.

#include "indexing/mark_order_upgrade.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "indexing/library_fixture.hpp"

namespace velmora::indexing {
namespace {

using testing::library_fixture;

void set_version(library_fixture& lib, int version) {
  lib.exec("PRAGMA user_version=" + std::to_string(version));
}

// Stores a page's text directly, without the indexer, so that it keeps exactly the order of marks
// given here. The rowid is left to SQLite.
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
  struct file_case {
    const char* name;
    std::vector<std::string> pages;
    int indexed_after;
  };
  // One pointed page is enough to mark a file, even when its first page is English. A combining
  // accent on a Latin letter does not count, nor does a presentation form that holds its dot
  // within a single code point. A file without pages has nothing to mark.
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
  // One below the target is the version at which this upgrade is due.
  set_version(lib, canonical_marks - 1);

  db::connection conn(lib.db_path);
  // The result counts files: the pointed Hebrew one and the Arabic one.
  EXPECT_EQ(mark_pointed_files(conn), 2);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    EXPECT_EQ(lib.is_indexed(ids[i]), files[i].indexed_after);
  }
  EXPECT_EQ(lib.count("PRAGMA user_version"), canonical_marks);

  // Once only: read again, a file stays as the new reading left it.
  lib.exec("UPDATE files SET scanned=1");
  // The stored pages still hold pointed text, so it is the version and not the text that prevents
  // a second marking. No value means the upgrade was not due, which differs from a count of zero.
  EXPECT_EQ(mark_pointed_files(conn), std::nullopt);
  EXPECT_EQ(lib.is_indexed(ids[0]), 1);
}

TEST(mark_order_upgrade, waits_for_the_upgrades_before_it) {
  library_fixture lib;
  const auto pointed = lib.add_file("/lib/pointed.pdf");
  add_page(lib, pointed, 1, "\u05E9\u05B8\u05C1");
  lib.exec("UPDATE files SET scanned=1");
  // At either version an earlier upgrade is still due. The file must stay marked as indexed and
  // the version must not move, or the earlier step would be passed over.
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
  // These bytes lack the header of a SQLite file, so the failure comes from reading the content
  // and not from a missing path.
  testing::write_file(file, std::string(4096, 'x'));
  ::testing::internal::CaptureStdout();
  upgrade_mark_order(file);
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(output.starts_with("Mark Order Upgrade Error: ")) << output;
  // The first line break is also the last character, which proves that exactly one line was
  // printed.
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
  EXPECT_EQ(testing::read_file(file), std::string(4096, 'x'));
}

}  // namespace
}  // namespace velmora::indexing

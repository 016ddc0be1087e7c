// The start-up marking of right-to-left files on a large older library: a copy of the synthetic
// 1M-page index with user version 0 and some Hebrew files added. Prints the time, the peak
// memory and the files marked.
//
//   stored_text_upgrade_bench [big.db [work folder]]

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>

#include <sys/resource.h>

#include "db/database.hpp"
#include "index/synthetic_index.hpp"
#include "schema/upgrades.hpp"

using namespace velmora;

namespace {

// Linux gives ru_maxrss in KiB, so 204800 becomes 200 MB. It is a high-water mark for the whole
// process and never falls.
long peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

constexpr int hebrew_files = 200;

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path source = argc > 1 ? argv[1] : "/tmp/velmora-bench/big.db";
  const std::filesystem::path work = argc > 2 ? argv[2] : "/tmp/velmora-bench/work";
  bench::ensure_synthetic_index(source, 20'000);
  std::filesystem::create_directories(work);
  const auto db_path = work / "older-library.db";
  // VACUUM INTO refuses a target that already holds data, so the copy of an earlier run goes
  // first, along with its WAL and shared-memory files.
  std::filesystem::remove(db_path);
  std::filesystem::remove(work / "older-library.db-wal");
  std::filesystem::remove(work / "older-library.db-shm");
  {
    db::connection conn(source);
    conn.prepare("VACUUM INTO ?").bind(1, db_path.string()).run();
  }
  std::int64_t pages = 0;
  {
    db::connection conn(db_path);
    conn.exec("PRAGMA journal_mode=WAL");
    // One transaction spans all the inserts, which spares a commit per row.
    db::transaction add(conn, db::transaction::kind::immediate);
    auto file =
        conn.prepare("INSERT INTO files (path, filename, mod_time, scanned) VALUES (?, ?, 1.0, 1)");
    auto page =
        conn.prepare("INSERT INTO pages (rowid, file_id, page_num, content) VALUES (?, ?, ?, ?)");
    for (int f = 0; f < hebrew_files; ++f) {
      const std::string name = "hebrew" + std::to_string(f) + ".pdf";
      file.bind(1, "/bench/hebrew/" + name).bind(2, name).run();
      file.reset();
      const std::int64_t id = conn.last_insert_rowid();
      for (int p = 1; p <= bench::synthetic_pages_per_file; ++p) {
        // The rowid packs the file id above the low 20 bits and the page number into them: file 3,
        // page 2 gives 3 * 1048576 + 2 = 3145730. Page numbers must stay below 1048576 or they
        // would run into the id.
        page.bind(1, (id << 20) | p)
            .bind(2, id)
            .bind(3, p)
            .bind(4, "הקיסיפל הטלוקפה Latin words 2024")
            .run();
        // SQLite rejects new bindings on a statement that has been stepped and not reset.
        page.reset();
      }
    }
    add.commit();
    conn.exec("PRAGMA user_version=0");
    // Counted before the clock starts, over the copied pages and the added ones together.
    auto count = conn.prepare("SELECT count(*) FROM pages");
    count.step();
    pages = count.column_int64(0);
  }
  // Preparation has already raised this peak, so marking shows up only where it goes higher: after
  // a peak of 300 MB, a marking that reaches 200 MB prints 300 twice.
  const long rss_before = peak_rss_mb();
  const auto start = std::chrono::steady_clock::now();
  // Opening the connection is part of the measured time.
  db::connection conn(db_path);
  const auto marked = schema::mark_right_to_left_files(conn);
  const double seconds = bench::seconds_since(start);
  // An empty result prints as -1 files, which keeps it apart from a run that marked 0.
  std::cout << "stored text upgrade: " << pages << " pages, " << marked.value_or(-1)
            << " files marked in " << seconds << " s (" << static_cast<double>(pages) / seconds
            << " pages/s); peak RSS " << peak_rss_mb() << " MB (" << rss_before << " MB before)\n";
  const auto again = std::chrono::steady_clock::now();
  // Runs on the connection already open, so this time leaves out opening the database.
  schema::mark_right_to_left_files(conn);
  std::cout << "second start: " << bench::seconds_since(again) * 1000 << " ms\n";
}

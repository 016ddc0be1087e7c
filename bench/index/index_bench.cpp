// Indexing figures, printed in one run:
//   (a) indexing pages/s over real PDFs next to a bare single-thread extraction loop over the
//       same files with the same MuPDF layer, and their ratio;
//   (b) one batch of 50 re-indexed files in a large index: the worker's real run, and the same
//       transaction with the rowid-range delete and with a delete by file_id;
//   (d) peak memory (max RSS) of the indexing run;
//   (e) the reset's drop of a large `pages` table, with secure_delete FAST and as Debian's
//       default leaves it.
//
//   index_bench LIST_FILE [BIG_DB [FILES]]
// LIST_FILE names one PDF per line. BIG_DB defaults to /tmp/velmora-bench/big.db.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/mupdf.hpp"
#include "indexing/page_indexer.hpp"
#include "support/pdf_maker.hpp"
#include "synthetic_index.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

struct child_result {
  double seconds = 0;
  long pages = 0;
  long max_rss_kb = 0;
};

// Runs `work` in a child process, so that its peak memory is its own.
template <typename F>
child_result in_child(F work) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    child_result r = work();
    (void)!write(fds[1], &r, sizeof r);
    std::_Exit(0);
  }
  close(fds[1]);
  child_result r;
  (void)!read(fds[0], &r, sizeof r);
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  r.max_rss_kb = usage.ru_maxrss;
  return r;
}

child_result raw_extraction(const std::vector<fs::path>& pdfs) {
  auto start = std::chrono::steady_clock::now();
  long pages = 0;
  std::size_t bytes = 0;
  for (const auto& path : pdfs) {
    try {
      mupdf::context ctx;
      mupdf::document doc = ctx.open_pdf(path);
      for (int i = 0; i < doc.page_count(); ++i) {
        bytes += doc.load_page(i).extract_text().size();
        ++pages;
      }
    } catch (const std::exception&) {
    }
  }
  if (bytes == 0) std::cerr << "no text\n";
  return {bench::seconds_since(start), pages, 0};
}

// One whole indexing run over the files of the database at `db_path`, in seconds.
double timed_indexing_run(const fs::path& db_path) {
  indexing::indexer_status status;
  auto start = std::chrono::steady_clock::now();
  status.begin_run();
  indexing::content_indexer_worker(db_path, status);
  return bench::seconds_since(start);
}

child_result indexing_run(const std::vector<fs::path>& pdfs, const fs::path& db_path) {
  fs::remove(db_path);
  {
    library::init_db(db_path);
    db::connection conn(db_path);
    auto st = conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, ?, 1.0)");
    for (const auto& p : pdfs) {
      st.bind(1, p.string()).bind(2, p.filename().string()).run();
      st.reset();
    }
  }
  return {timed_indexing_run(db_path), 0, 0};
}

// The full-text insertion of the same page texts alone, in one transaction: the part of an
// indexing run that the bare loop does not do.
child_result insertion_only(const std::vector<fs::path>& pdfs, const fs::path& db_path) {
  std::vector<std::string> texts;
  for (const auto& path : pdfs) {
    try {
      mupdf::context ctx;
      mupdf::document doc = ctx.open_pdf(path);
      for (int i = 0; i < doc.page_count(); ++i)
        texts.push_back(indexing::page_text_of(doc.load_page(i).extract_text()));
    } catch (const std::exception&) {
    }
  }
  fs::remove(db_path);
  library::init_db(db_path);
  db::connection conn(db_path);
  auto start = std::chrono::steady_clock::now();
  conn.exec("BEGIN IMMEDIATE");
  {
    auto ins =
        conn.prepare("INSERT INTO pages (rowid, file_id, page_num, content) VALUES (?, ?, ?, ?)");
    std::int64_t n = 0;
    for (const auto& t : texts) {
      ++n;
      if (t.empty()) continue;
      ins.bind(1, (std::int64_t{1} << 20) + n).bind(2, std::int64_t{1}).bind(3, n).bind(4, t).run();
      ins.reset();
    }
  }
  conn.exec("COMMIT");
  return {bench::seconds_since(start), static_cast<long>(texts.size()), 0};
}

double timed_batch(const fs::path& db_path, const std::vector<std::int64_t>& ids,
                   const std::string& delete_sql, bool by_range) {
  db::connection conn(db_path);
  auto start = std::chrono::steady_clock::now();
  conn.exec("BEGIN IMMEDIATE");
  {
    auto del = conn.prepare(delete_sql);
    for (auto id : ids) {
      if (by_range) del.bind(1, id << 20).bind(2, (id << 20) | ((1 << 20) - 1));
      else del.bind(1, id);
      del.run();
      del.reset();
    }
    auto ins =
        conn.prepare("INSERT INTO pages (rowid, file_id, page_num, content) VALUES (?, ?, ?, ?)");
    for (auto id : ids)
      for (int p = 1; p <= bench::synthetic_pages_per_file; ++p) {
        ins.bind(1, (id << 20) | p)
            .bind(2, id)
            .bind(3, p)
            .bind(4, "replacement text for a page that was indexed again " + std::to_string(p))
            .run();
        ins.reset();
      }
    auto upd = conn.prepare("UPDATE files SET scanned=1 WHERE id=?");
    for (auto id : ids) {
      upd.bind(1, id).run();
      upd.reset();
    }
  }
  double seconds = bench::seconds_since(start);
  // Rolled back so that every variant meets the same table; a commit adds one WAL sync.
  conn.exec("ROLLBACK");
  return seconds;
}

std::uintmax_t file_size_or_zero(const fs::path& p);

// The drop's time, and the WAL's size right after it in `wal_bytes`.
double timed_drop(const fs::path& big, const fs::path& copy, bool fast, std::uintmax_t& wal_bytes) {
  fs::remove(copy);
  fs::copy_file(big, copy);
  db::connection conn(copy);
  if (fast) conn.exec("PRAGMA secure_delete=FAST");
  auto start = std::chrono::steady_clock::now();
  conn.exec("DROP TABLE IF EXISTS pages");
  double seconds = bench::seconds_since(start);
  wal_bytes = file_size_or_zero(fs::path(copy.string() + "-wal"));
  conn.exec(
      "CREATE VIRTUAL TABLE pages USING fts5(file_id UNINDEXED, page_num UNINDEXED, content)");
  conn.exec("UPDATE files SET scanned=0");
  return seconds;
}

std::uintmax_t file_size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto s = fs::file_size(p, ec);
  return ec ? 0 : s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: index_bench LIST_FILE [BIG_DB [FILES]]\n";
    return 2;
  }
  std::vector<fs::path> pdfs;
  {
    std::ifstream list(argv[1]);
    for (std::string line; std::getline(list, line);)
      if (!line.empty()) pdfs.emplace_back(line);
  }
  fs::path big = argc > 2 ? argv[2] : "/tmp/velmora-bench/big.db";
  int big_files = argc > 3 ? std::stoi(argv[3]) : 20000;
  fs::path work = big.parent_path() / "work";
  fs::create_directories(work);

  // (a) and (d): best of two alternating rounds each.
  child_result raw{1e9, 0, 0}, indexed{1e9, 0, 0};
  for (int round = 0; round < 2; ++round) {
    auto r = in_child([&] { return raw_extraction(pdfs); });
    if (r.seconds < raw.seconds) raw = r;
    auto i = in_child([&] {
      // The worker prints a line per unreadable file; keep the figures readable.
      std::cout.setstate(std::ios::failbit);
      return indexing_run(pdfs, work / "index.db");
    });
    if (i.seconds < indexed.seconds) indexed = i;
  }
  std::printf("(a) %zu PDFs, %ld pages\n", pdfs.size(), raw.pages);
  std::printf("    raw extraction loop: %8.0f pages/s (%.2f s)\n",
              static_cast<double>(raw.pages) / raw.seconds, raw.seconds);
  std::printf("    indexing run:        %8.0f pages/s (%.2f s)\n",
              static_cast<double>(raw.pages) / indexed.seconds, indexed.seconds);
  std::printf("    ratio indexing/raw:  %8.3f (target >= 0.9)\n", raw.seconds / indexed.seconds);
  auto insertion = in_child([&] { return insertion_only(pdfs, work / "insert.db"); });
  std::printf("    full-text insertion of the same texts alone: %.2f s (%.0f%% of the raw loop)\n",
              insertion.seconds, 100 * insertion.seconds / raw.seconds);
  std::printf("(d) peak memory (max RSS): indexing run %ld MB, raw loop %ld MB\n",
              indexed.max_rss_kb / 1024, raw.max_rss_kb / 1024);

  // (b)
  bench::ensure_synthetic_index(big, big_files);
  std::int64_t pages = big_files * static_cast<std::int64_t>(bench::synthetic_pages_per_file);
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 5001; id <= 5050; ++id) ids.push_back(id);
  {
    // The worker's real run over 50 files of the big index, each a 50-page PDF.
    fs::path copy = work / "batch.db";
    fs::remove(copy);
    fs::copy_file(big, copy);
    std::vector<std::string> texts;
    for (int p = 1; p <= bench::synthetic_pages_per_file; ++p)
      texts.push_back("replacement text for page " + std::to_string(p));
    testing::make_pdf(work / "fifty.pdf", texts);
    {
      db::connection conn(copy);
      auto st = conn.prepare("UPDATE files SET path=?, scanned=0 WHERE id=?");
      for (auto id : ids) {
        fs::path file = work / ("fifty-" + std::to_string(id) + ".pdf");
        fs::copy_file(work / "fifty.pdf", file, fs::copy_options::overwrite_existing);
        st.bind(1, file.string()).bind(2, id).run();
        st.reset();
      }
    }
    double run = timed_indexing_run(copy);
    double range = timed_batch(copy, ids, "DELETE FROM pages WHERE rowid BETWEEN ? AND ?", true);
    double by_file = timed_batch(copy, ids, "DELETE FROM pages WHERE file_id=?", false);
    std::printf("(b) one batch of 50 files x %d pages at %lld page rows\n",
                bench::synthetic_pages_per_file, static_cast<long long>(pages));
    std::printf("    worker run (reading included, committed): %8.3f s\n", run);
    std::printf("    batch with rowid-range delete:            %8.3f s\n", range);
    std::printf("    batch with DELETE ... WHERE file_id=?:     %8.3f s\n", by_file);
    fs::remove(copy);
  }

  // (e)
  {
    fs::path copy = work / "drop.db";
    std::printf("(e) reset's drop of pages at %lld page rows (database %.0f MB)\n",
                static_cast<long long>(pages), static_cast<double>(file_size_or_zero(big)) / 1e6);
    std::uintmax_t wal = 0;
    double fast = timed_drop(big, copy, true, wal);
    std::printf("    secure_delete=FAST:   %8.3f s, WAL after the drop %.0f MB\n", fast,
                static_cast<double>(wal) / 1e6);
    fs::remove(copy);
    double slow = timed_drop(big, copy, false, wal);
    std::printf("    default (secure):     %8.3f s, WAL after the drop %.0f MB\n", slow,
                static_cast<double>(wal) / 1e6);
    fs::remove(copy);
    fs::remove(fs::path(copy.string() + "-wal"));
    fs::remove(fs::path(copy.string() + "-shm"));
  }
  return 0;
}

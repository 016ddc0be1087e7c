// Indexing figures, printed in one run:
//   (a) indexing pages/s over real PDFs with one reader next to a bare single-thread extraction
//       loop over the same files with the same MuPDF layer, and their ratio;
//   (f) the same with the default number of readers, next to a bare loop on as many threads
//       (each thread taking the next file) and one that cuts long documents into the indexer's
//       page ranges; peak memory of each;
//   (g) the HTTP side while the default readers work: heartbeat and search round trips on the
//       same process's server, idle and during the run;
//   (h) a 16,000-page document (a flat page tree) ahead of the same files: one reader and the
//       default readers, time and peak memory;
//   (b) one batch of 50 re-indexed files in a large index: the worker's real run, and the same
//       transaction with the rowid-range delete and with a delete by file_id;
//   (d) peak memory (max RSS) of the one-reader indexing run;
//   (e) the reset's drop of a large `pages` table, with secure_delete FAST and as Debian's
//       default leaves it.
//
//   index_bench [--reading] LIST_FILE [BIG_DB [FILES]]
// LIST_FILE names one PDF per line. BIG_DB defaults to /tmp/velmora-bench/big.db. With
// --reading, only (a), (d) and (f).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "indexing/page_indexer.hpp"
#include "os/thread_priority.hpp"
#include "pdf/mupdf.hpp"
#include "schema/tables.hpp"
#include "server/http_server.hpp"
#include "server/routes.hpp"
#include "server/server_status.hpp"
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

// One unit of the bare loops: a file, or a range of its pages (last 0: to the end).
struct raw_work {
  fs::path path;
  int first = 1;
  int last = 0;
};

// Reads the text of every unit on `threads` threads (this one among them; run it in a child),
// each taking the next unit; returns the pages read.
long extract_all(const std::vector<raw_work>& work, std::size_t threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<long> pages{0};
  std::atomic<std::size_t> bytes{0};
  auto loop = [&] {
    // At the priority of the indexer's readers, so that other work on the machine weighs on
    // both alike.
    os::lower_this_thread_priority();
    for (std::size_t i = next++; i < work.size(); i = next++) {
      try {
        pdf::context ctx;
        pdf::document doc = ctx.open_pdf(work[i].path);
        const int count = doc.page_count();
        const int last = work[i].last == 0 ? count : std::min(count, work[i].last);
        for (int p = work[i].first; p <= last; ++p) {
          bytes += doc.load_page(p - 1).extract_text().size();
          ++pages;
        }
      } catch (const std::exception&) {
      }
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(loop);
  loop();
  for (auto& t : pool) t.join();
  if (bytes == 0) std::cerr << "no text\n";
  return pages;
}

std::vector<raw_work> whole_files(const std::vector<fs::path>& pdfs) {
  std::vector<raw_work> work;
  for (const auto& p : pdfs) work.push_back({p});
  return work;
}

// The files cut into ranges of `piece_pages` pages, as the indexer's readers take them.
std::vector<raw_work> page_ranges(const std::vector<fs::path>& pdfs, int piece_pages) {
  std::vector<raw_work> work;
  for (const auto& p : pdfs) {
    int count = 0;
    try {
      pdf::context ctx;
      count = ctx.open_pdf(p).page_count();
    } catch (const std::exception&) {
    }
    for (int first = 1; first <= std::max(count, 1); first += piece_pages)
      work.push_back({p, first, first + piece_pages > count ? 0 : first + piece_pages - 1});
  }
  return work;
}

child_result raw_extraction(const std::vector<raw_work>& work, std::size_t threads) {
  auto start = std::chrono::steady_clock::now();
  const long pages = extract_all(work, threads);
  return {bench::seconds_since(start), pages, 0};
}

child_result raw_extraction(const std::vector<fs::path>& pdfs) {
  return raw_extraction(whole_files(pdfs), 1);
}

// One whole indexing run over the files of the database at `db_path`, in seconds.
double timed_indexing_run(const fs::path& db_path, const indexing::indexer_options& options = {}) {
  indexing::indexer_status status;
  auto start = std::chrono::steady_clock::now();
  status.begin_run();
  indexing::content_indexer_worker(db_path, status, options);
  return bench::seconds_since(start);
}

void make_task_list(const std::vector<fs::path>& pdfs, const fs::path& db_path) {
  fs::remove(db_path);
  fs::remove(fs::path(db_path.string() + "-wal"));
  fs::remove(fs::path(db_path.string() + "-shm"));
  schema::init_db(db_path);
  db::connection conn(db_path);
  auto st = conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, ?, 1.0)");
  for (const auto& p : pdfs) {
    st.bind(1, p.string()).bind(2, p.filename().string()).run();
    st.reset();
  }
}

child_result indexing_run(const std::vector<fs::path>& pdfs, const fs::path& db_path,
                          const indexing::indexer_options& options = {}) {
  make_task_list(pdfs, db_path);
  return {timed_indexing_run(db_path, options), 0, 0};
}

indexing::indexer_options with_readers(std::size_t readers) {
  indexing::indexer_options options;
  options.readers = readers;
  return options;
}

// Round trips of one kind of request, in milliseconds.
struct latencies {
  std::vector<double> ms;
  double at(double share) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(share * static_cast<double>(ms.size())))];
  }
};

double timed_get(int port, const std::string& target) {
  httplib::Client client("127.0.0.1", port);
  const auto start = std::chrono::steady_clock::now();
  const auto res = client.Get(target);
  const double ms = bench::seconds_since(start) * 1000;
  return res && res->status == 200 ? ms : 1e9;
}

// Heartbeats every 10 ms and a search every 50 ms until `done`.
void sample(int port, const std::atomic<bool>& done, latencies& beats, latencies& searches) {
  for (int i = 0; !done; ++i) {
    beats.ms.push_back(timed_get(port, "/heartbeat"));
    if (i % 5 == 0) searches.ms.push_back(timed_get(port, "/search?q=quokka%20zanzibar"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

struct sampled {
  double beat_p50, beat_p99, search_p50, search_p99;
};

// Heartbeat and search round trips while `work` runs.
template <typename Work>
sampled sampled_during(int port, Work work) {
  latencies beats, searches;
  std::atomic<bool> done{false};
  std::thread sampler([&] { sample(port, done, beats, searches); });
  work();
  done = true;
  sampler.join();
  return {beats.at(0.5), beats.at(0.99), searches.at(0.5), searches.at(0.99)};
}

struct http_figures {
  sampled idle, busy;
  double run_seconds;
};

// The program's own server (answering searches from `search_db`) in this process, sampled for
// two seconds idle and then through an indexing run with the default readers.
http_figures http_during_run(const std::vector<fs::path>& pdfs, const fs::path& db_path,
                             const fs::path& search_db) {
  make_task_list(pdfs, db_path);
  server::app_context context;
  context.locations.DB_PATH = search_db;
  server::server_status status;
  context.status = &status;
  indexing::indexer_status indexer;
  context.indexer = &indexer;
  server::http_server server(context, {server::route_table().begin(), server::route_table().end()});
  const int port = server.bind_any_port();
  std::thread serving([&] { server.listen(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  http_figures f{};
  f.idle = sampled_during(port, [] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
  f.busy = sampled_during(port, [&] { f.run_seconds = timed_indexing_run(db_path); });
  server.stop();
  serving.join();
  return f;
}

// The full-text insertion of the same page texts alone, in one transaction: the part of an
// indexing run that the bare loop does not do.
child_result insertion_only(const std::vector<fs::path>& pdfs, const fs::path& db_path) {
  std::vector<std::string> texts;
  for (const auto& path : pdfs) {
    try {
      pdf::context ctx;
      pdf::document doc = ctx.open_pdf(path);
      for (int i = 0; i < doc.page_count(); ++i)
        texts.push_back(indexing::page_text_of(doc.load_page(i).extract_text()));
    } catch (const std::exception&) {
    }
  }
  fs::remove(db_path);
  schema::init_db(db_path);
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
  conn.exec(schema::drop_pages_sql);
  double seconds = bench::seconds_since(start);
  wal_bytes = file_size_or_zero(fs::path(copy.string() + "-wal"));
  conn.exec(schema::create_pages_again_sql);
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
  // --reading: only the reading figures (a), (d) and (f), for a library of another shape.
  const bool reading_only = argc > 1 && std::string(argv[1]) == "--reading";
  if (reading_only) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::cerr << "usage: index_bench [--reading] LIST_FILE [BIG_DB [FILES]]\n";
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
      return indexing_run(pdfs, work / "index.db", with_readers(1));
    });
    if (i.seconds < indexed.seconds) indexed = i;
  }
  const double total_pages = static_cast<double>(raw.pages);
  std::printf("(a) %zu PDFs, %ld pages, one reader\n", pdfs.size(), raw.pages);
  std::printf("    raw extraction loop:     %8.0f pages/s (%.2f s)\n", total_pages / raw.seconds,
              raw.seconds);
  std::printf("    indexing run, 1 reader:  %8.0f pages/s (%.2f s)\n",
              total_pages / indexed.seconds, indexed.seconds);
  std::printf("    ratio indexing/raw:      %8.3f (target >= 0.9)\n",
              raw.seconds / indexed.seconds);
  auto insertion = in_child([&] { return insertion_only(pdfs, work / "insert.db"); });
  std::printf("    full-text insertion of the same texts alone: %.2f s (%.0f%% of the raw loop)\n",
              insertion.seconds, 100 * insertion.seconds / raw.seconds);
  std::printf("(d) peak memory (max RSS): indexing run %ld MB, raw loop %ld MB\n",
              indexed.max_rss_kb / 1024, raw.max_rss_kb / 1024);

  // (f): best of two alternating rounds each.
  {
    const std::size_t readers = indexing::default_reader_count();
    const indexing::indexer_options defaults;
    const auto files = whole_files(pdfs);
    const auto ranges = page_ranges(pdfs, defaults.pages_per_piece);
    child_result raw_files{1e9, 0, 0}, raw_ranges{1e9, 0, 0}, parallel{1e9, 0, 0};
    for (int round = 0; round < 2; ++round) {
      auto r = in_child([&] { return raw_extraction(files, readers); });
      if (r.seconds < raw_files.seconds) raw_files = r;
      r = in_child([&] { return raw_extraction(ranges, readers); });
      if (r.seconds < raw_ranges.seconds) raw_ranges = r;
      auto i = in_child([&] {
        std::cout.setstate(std::ios::failbit);
        return indexing_run(pdfs, work / "index.db");
      });
      if (i.seconds < parallel.seconds) parallel = i;
    }
    std::printf("(f) the same files, %zu readers (the default here), ranges of %d pages\n", readers,
                defaults.pages_per_piece);
    std::printf("    raw loop, %zu threads, whole files:  %8.0f pages/s (%.2f s), peak %ld MB\n",
                readers, total_pages / raw_files.seconds, raw_files.seconds,
                raw_files.max_rss_kb / 1024);
    std::printf("    raw loop, %zu threads, page ranges:  %8.0f pages/s (%.2f s), peak %ld MB\n",
                readers, total_pages / raw_ranges.seconds, raw_ranges.seconds,
                raw_ranges.max_rss_kb / 1024);
    std::printf("    indexing run, %zu readers:           %8.0f pages/s (%.2f s), peak %ld MB\n",
                readers, total_pages / parallel.seconds, parallel.seconds,
                parallel.max_rss_kb / 1024);
    std::printf(
        "    ratio indexing/raw: %.3f to whole files, %.3f to page ranges (target >= 0.7)\n",
        raw_files.seconds / parallel.seconds, raw_ranges.seconds / parallel.seconds);
    std::printf("    speed-up over one reader: %.2fx\n", indexed.seconds / parallel.seconds);
  }

  if (reading_only) return 0;

  // (h): a 16,000-page document ahead of the same files, made once and kept.
  {
    const fs::path long_pdf = big.parent_path() / "long-16000.pdf";
    if (!fs::exists(long_pdf)) {
      std::vector<std::string> pages;
      for (int p = 1; p <= 16000; ++p) {
        std::string text;
        for (int line = 0; line < 10; ++line)
          text += "page " + std::to_string(p) + " line " + std::to_string(line) +
                  " of a long generated manual\n";
        pages.push_back(text);
      }
      testing::make_pdf(work / "long.pdf", pages);
      fs::rename(work / "long.pdf", long_pdf);
    }
    std::vector<fs::path> with_long{long_pdf};
    with_long.insert(with_long.end(), pdfs.begin(), pdfs.end());
    const std::size_t readers = indexing::default_reader_count();
    auto one = in_child([&] {
      std::cout.setstate(std::ios::failbit);
      return indexing_run(with_long, work / "index.db", with_readers(1));
    });
    auto all = in_child([&] {
      std::cout.setstate(std::ios::failbit);
      return indexing_run(with_long, work / "index.db");
    });
    auto raw_files = in_child([&] { return raw_extraction(whole_files(with_long), readers); });
    std::printf("(h) a 16,000-page document ahead of the same files\n");
    std::printf("    indexing run, 1 reader:  %.2f s, peak %ld MB\n", one.seconds,
                one.max_rss_kb / 1024);
    std::printf("    indexing run, %zu readers: %.2f s, peak %ld MB\n", readers, all.seconds,
                all.max_rss_kb / 1024);
    std::printf("    raw loop, %zu threads, whole files: %.2f s, peak %ld MB\n", readers,
                raw_files.seconds, raw_files.max_rss_kb / 1024);
  }

  // (g), searching the synthetic index while the default readers index the real files.
  bench::ensure_synthetic_index(big, big_files);
  {
    auto f = in_child([&] {
      std::cout.setstate(std::ios::failbit);
      http_figures h = http_during_run(pdfs, work / "index.db", big);
      // Handed back through a file: the child's result carries only its seconds.
      std::FILE* out = std::fopen((work / "http.txt").c_str(), "w");
      std::fwrite(&h, sizeof h, 1, out);
      std::fclose(out);
      return child_result{h.run_seconds, 0, 0};
    });
    http_figures h{};
    std::FILE* in = std::fopen((work / "http.txt").c_str(), "r");
    if (in == nullptr || std::fread(&h, sizeof h, 1, in) != 1) {
      std::printf("(g) no figures\n");
    } else {
      std::printf("(g) HTTP while %zu readers index (run %.2f s, peak %ld MB); search in %s\n",
                  indexing::default_reader_count(), f.seconds, f.max_rss_kb / 1024,
                  big.filename().c_str());
      std::printf(
          "    heartbeat p50/p99: idle %.2f/%.2f ms, during the run %.2f/%.2f ms"
          " (target p99 <= 20 ms)\n",
          h.idle.beat_p50, h.idle.beat_p99, h.busy.beat_p50, h.busy.beat_p99);
      std::printf(
          "    search p50/p99:    idle %.2f/%.2f ms, during the run %.2f/%.2f ms"
          " (ratio of p50 %.2f, target <= 1.5)\n",
          h.idle.search_p50, h.idle.search_p99, h.busy.search_p50, h.busy.search_p99,
          h.busy.search_p50 / h.idle.search_p50);
    }
    if (in != nullptr) std::fclose(in);
  }

  // (b)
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

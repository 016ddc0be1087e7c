// One indexing run of the real indexer over a list of PDFs, in this process, and its figures:
//
//   reader_speed LIST_FILE WORK_FOLDER READERS [STORE_MIB [READERS_PER_DOCUMENT]]
//
// LIST_FILE names one PDF per line (UTF-8). The run writes a fresh library.db in WORK_FOLDER
// with READERS readers (0: as many as the program would take) and, when given, a MuPDF store of
// STORE_MIB MiB for each reader and at most READERS_PER_DOCUMENT readers on one document. Prints
// one line: readers, store, pages, seconds, pages/s and the process's peak resident size. Built for Linux and for Windows, where bench/memory's
// windows_readers runs it under wine.
//
//   reader_speed --budget READERS OCR_WORKERS
//
// prints the memory budget (memory/memory_budget.hpp) of an indexing run of READERS readers
// beside a recognition pass of OCR_WORKERS workers, line by line, and the rewrites' caps.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include "db/database.hpp"
#include "indexing/page_indexer.hpp"
#include "memory/memory_budget.hpp"
#include "memory/process_memory.hpp"
#include "schema/tables.hpp"

using namespace velmora;

namespace {

double peak_resident_mb() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<double>(counters.PeakWorkingSetSize) / (1 << 20);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
#endif
}

std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

int print_budget(std::size_t readers, std::size_t ocr_workers) {
  std::size_t total = 0;
  std::printf("memory budget, %zu readers and %zu recognition workers:\n", readers, ocr_workers);
  for (const memory::budget_line& line : memory::indexing_budget(readers, ocr_workers)) {
    std::printf("  %-16s %5zu MB\n", line.name.c_str(), line.bytes >> 20);
    total += line.bytes;
  }
  std::printf("  %-16s %5zu MB\n", "total", total >> 20);
  std::printf("  rewrites: %zu at once, each capped at %zu MB; a file of %zu MB or more alone\n",
              memory::rewrites_at_once, memory::rewrite_cap_bytes >> 20,
              memory::alone_rewrite_file_bytes >> 20);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--budget")
    return print_budget(std::stoul(argv[2]), std::stoul(argv[3]));
  if (argc < 4) {
    std::cerr << "usage: reader_speed LIST_FILE WORK_FOLDER READERS [STORE_MIB [PER_DOCUMENT]]\n";
    return 2;
  }
  const std::filesystem::path work = utf8_path(argv[2]);
  std::filesystem::create_directories(work);
  const std::filesystem::path db_path = work / "library.db";
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(std::filesystem::path(db_path.string() + suffix));
  schema::init_db(db_path);
  {
    db::connection conn(db_path);
    db::transaction adding(conn, db::transaction::kind::immediate);
    auto add = conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, ?, 1.0)");
    std::ifstream list(argv[1]);
    for (std::string line; std::getline(list, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      add.bind(1, line).bind(2, line.substr(line.find_last_of("/\\") + 1)).run();
      add.reset();
    }
    adding.commit();
  }

  indexing::indexer_options options;
  const int readers = std::stoi(argv[3]);
  if (readers > 0) options.readers = static_cast<std::size_t>(readers);
  if (argc > 4) options.document_limits.store_size = std::stoul(argv[4]) << 20;
  if (argc > 5) options.readers_per_document = std::stoul(argv[5]);
  indexing::indexer_status status;
  status.begin_run();
  const auto start = std::chrono::steady_clock::now();
  {
    // The run's lines ("Skipped reading ...") are not figures.
    std::FILE* kept = std::freopen(
#ifdef _WIN32
        "NUL",
#else
        "/dev/null",
#endif
        "w", stdout);
    (void)kept;
    indexing::content_indexer_worker(db_path, status, options);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long long pages = 0;
  {
    db::connection conn(db_path);
    auto count = conn.prepare("SELECT count(*) FROM pages");
    if (count.step()) pages = count.column_int64(0);
  }
  std::fprintf(
      stderr, "readers %zu, store %zu MiB (%s): %lld pages in %.1f s, %.0f pages/s, peak %.0f MB\n",
      options.readers, options.document_limits.store_size >> 20, memory::allocator_name(), pages,
      seconds, static_cast<double>(pages) / seconds, peak_resident_mb());
  return 0;
}

// Word-forms search over a large synthetic index: building the word-forms index and the document
// fields for a library that has none, their size next to the database's, and "/find" latency
// (first page of results) for rare, common, several-word and misspelt queries next to the
// phrase search of "/search".
//
//   find_bench [DB_PATH [FILES]]   (default /tmp/velmora-find-bench/big.db, 20000 files of 50
//                                   pages: 1M pages)
//
// The database is built once and kept; its word-forms index is built once into a copy beside
// it (DB_PATH.words), which the latency runs use.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "indexing/document_fields.hpp"
#include "indexing/full_text_search.hpp"
#include "indexing/page_words.hpp"
#include "indexing/ranked_search.hpp"
#include "synthetic_index.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// Both values keep the unit of the samples they come from, which main passes in milliseconds.
struct figures {
  double p50, p95;
};

// Sorts its own copy of the samples and picks by truncated index, without interpolation: for 20
// samples p95 is index 18 (0.95 * 19 = 18.05), the second largest. Needs at least one sample,
// since size() - 1 wraps around on an empty vector.
figures percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))];
  };
  return {at(0.5), at(0.95)};
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path db_path = argc > 1 ? argv[1] : "/tmp/velmora-find-bench/big.db";
  const int files = argc > 2 ? std::stoi(argv[2]) : 20000;
  bench::ensure_synthetic_index(db_path, files);
  fs::path words_path = db_path;
  words_path += ".words";
  // A copy that an earlier version made lacks the document fields, and its index the words
  // broken at a line's end: it is made again.
  if (fs::exists(words_path)) {
    db::connection conn(words_path);
    auto fields = conn.prepare("SELECT count(*) FROM sqlite_master WHERE name = 'document_fields'");
    if (!fields.step() || fields.column_int64(0) == 0) {
      fs::remove(words_path);
      for (const char* suffix : {"-wal", "-shm"}) fs::remove(words_path.string() + suffix);
    }
  }
  if (!fs::exists(words_path)) {
    fs::path building = words_path;
    building += ".building";
    fs::remove(building);
    fs::copy_file(db_path, building);
    const auto start = std::chrono::steady_clock::now();
    indexing::page_words_build_status status;
    indexing::build_page_words(building, status);
    const double words_seconds = bench::seconds_since(start);
    // The document fields of its files: names and folders (the files are not there to be read).
    indexing::build_document_fields(building,
                                    [] { return std::vector<std::string>{"/bench/library"}; });
    {
      db::connection conn(building);
      conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const double seconds = bench::seconds_since(start);
    fs::rename(building, words_path);
    std::printf(
        "word-forms index built for %lld pages in %.1f s (%.0f pages/s); with the "
        "document fields of %d files %.1f s\n",
        static_cast<long long>(status.snapshot().built_pages), words_seconds,
        static_cast<double>(status.snapshot().built_pages) / words_seconds, files, seconds);
  }
  const double before = bench::megabytes(db_path), after = bench::megabytes(words_path);
  std::printf("database %.0f MB, with the word-forms index %.0f MB: %.2fx (target <= 1.6x)\n",
              before, after, after / before);

  struct query {
    const char* label;
    const char* text;
    double target_ms;
    int runs;
  };
  const query queries[] = {
      {"rare word", "quokka", 50, 100},
      {"rare phrase words", "quokka zanzibar", 50, 100},
      {"exact rare phrase", "\"quokka zanzibar\"", 50, 100},
      {"two words, one rare", "quokka alpha", 50, 50},
      {"common word", "alpha", 300, 20},
      {"most common word", "the", 300, 20},
      {"two common words", "alpha beta", 300, 20},
      {"misspelt rare word", "quokkq", 50, 50},
      {"a file's name", "doc4711", 50, 50},
  };
  std::printf("\nlatency over %d pages, first page of results (ms)\n",
              files * bench::synthetic_pages_per_file);
  std::printf("%-22s %8s %8s %9s %9s %8s %8s %s\n", "query", "p50", "p95", "/search50", "/search95",
              "pages", "docs", "target p95");
  for (const auto& q : queries) {
    std::vector<double> ours, phrase;
    indexing::find_results last;
    for (int run = 0; run < q.runs + 2; ++run) {
      auto start = std::chrono::steady_clock::now();
      indexing::find_request request;
      request.q = q.text;
      last = indexing::find(words_path, request);
      const double t1 = bench::seconds_since(start) * 1000;
      start = std::chrono::steady_clock::now();
      (void)indexing::search(words_path, q.text);
      const double t2 = bench::seconds_since(start) * 1000;
      if (run >= 2) {
        ours.push_back(t1);
        phrase.push_back(t2);
      }
    }
    const auto a = percentiles(ours), b = percentiles(phrase);
    std::printf("%-22s %8.1f %8.1f %9.1f %9.1f %8lld %8lld <= %.0f %s%s\n", q.label, a.p50, a.p95,
                b.p50, b.p95, static_cast<long long>(last.total_pages),
                static_cast<long long>(last.total_documents), q.target_ms,
                a.p95 <= q.target_ms ? "met" : "MISSED", last.fully_ranked ? "" : " (bounded)");
  }
  return 0;
}

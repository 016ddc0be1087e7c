// Search latency over a large synthetic index: the search with the shaping of its answer next to
// the bare statement it runs, for a rare phrase, a common word and two common words that never
// stand together.
//
//   search_bench [DB_PATH [FILES]]     (default /tmp/velmora-bench/big.db, 20000 files of 50 pages)

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "indexing/full_text_search.hpp"
#include "server/answers.hpp"
#include "synthetic_index.hpp"

using namespace velmora;

namespace {

struct figures {
  double p50, p95;
  std::size_t rows;
};

figures percentiles(std::vector<double> ms, std::size_t rows) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))];
  };
  return {at(0.5), at(0.95), rows};
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path db_path = argc > 1 ? argv[1] : "/tmp/velmora-bench/big.db";
  int files = argc > 2 ? std::stoi(argv[2]) : 20000;
  bench::ensure_synthetic_index(db_path, files);

  struct query {
    const char* label;
    const char* text;
    int runs;
  };
  const query queries[] = {
      {"rare phrase", "quokka zanzibar", 200},
      {"common word", "alpha", 100},
      {"two common words, no hit", "alpha beta", 10},
  };
  std::printf("search latency over %d pages (ms)\n", files * bench::synthetic_pages_per_file);
  std::printf("%-26s %8s %8s %8s %8s %6s %s\n", "query", "p50", "p95", "raw p50", "raw p95", "rows",
              "target p50 <= 1.2*raw+1");
  for (const auto& q : queries) {
    std::vector<double> ours, raw;
    std::size_t our_rows = 0, raw_rows = 0;
    // Alternate the two so that the page cache and machine noise treat them alike.
    for (int run = 0; run < q.runs + 2; ++run) {
      auto start = std::chrono::steady_clock::now();
      // What the route does before sending: the search and the shaping of its answer.
      const json result = server::search_answer(indexing::search(db_path, q.text));
      double t1 = bench::seconds_since(start) * 1000;
      our_rows = result.size();

      start = std::chrono::steady_clock::now();
      {
        db::connection conn(db_path);
        auto st = conn.prepare(indexing::search_statement);
        st.bind(1, indexing::quote_phrase(q.text));
        raw_rows = 0;
        while (st.step()) {
          (void)st.column_text(0);
          ++raw_rows;
        }
      }
      double t2 = bench::seconds_since(start) * 1000;
      if (run >= 2) {  // the first runs warm the cache
        ours.push_back(t1);
        raw.push_back(t2);
      }
    }
    auto a = percentiles(ours, our_rows);
    auto b = percentiles(raw, raw_rows);
    bool ok = a.p50 <= 1.2 * b.p50 + 1.0 && a.p95 <= 1.2 * b.p95 + 1.0;
    std::printf("%-26s %8.2f %8.2f %8.2f %8.2f %6zu %s\n", q.label, a.p50, a.p95, b.p50, b.p95,
                a.rows, ok ? "met" : "MISSED");
  }
  return 0;
}

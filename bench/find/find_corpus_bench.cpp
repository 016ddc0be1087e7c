// The word-forms index on real PDFs, printed in one run:
//   (1) indexing time and database size of the same files without and with the word-forms index
//       (targets: at most 1.2x the time and 1.6x the size);
//   (2) on the Hebrew files: of the pages that hold a sampled word with prefix letters in front
//       of it (one to three of ו ה ב כ ל מ ש), the share that a search for the bare word finds,
//       by "/find" and by the phrase search of "/search" (target for "/find": at least 99%).
//
//   find_corpus_bench LIST_FILE HEBREW_LIST_FILE [ROUNDS [SAMPLED_WORDS]]
// Each list names one PDF per line. ROUNDS (default 3) indexing runs of each kind alternate;
// the medians are printed.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "db/database.hpp"
#include "indexing/find_query.hpp"
#include "indexing/full_text_search.hpp"
#include "indexing/page_indexer.hpp"
#include "indexing/page_words.hpp"
#include "schema/tables.hpp"
#include "synthetic_index.hpp"
#include "text/utf8.hpp"
#include "words/tokenizer.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// Both figures come from a single run of index_library; main takes medians of each separately.
struct indexing_figures {
  double seconds = 0;
  double megabytes = 0;
};

// Indexes the files into a new database at db and measures it. Only the indexing itself is timed:
// creating the schema, setting up the word-forms index and inserting the file rows all happen
// before the clock starts.
indexing_figures index_library(const std::vector<fs::path>& pdfs, const fs::path& db,
                               bool with_words) {
  // The log and shared-memory files go too, because SQLite could otherwise pair a log left by an
  // earlier round with the new database. Removing a file that does not exist is not an error.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path p = db;
    p += suffix;
    fs::remove(p);
  }
  schema::init_db(db);
  // Built while the database holds no files or pages, so the cost of filling the word-forms index
  // falls inside the timed run below.
  if (with_words) {
    indexing::page_words_build_status status;
    indexing::build_page_words(db, status);
  }
  {
    db::connection conn(db);
    auto st = conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, ?, 1.0)");
    for (const auto& p : pdfs) {
      // The path is stored in its generic form, and main looks the Hebrew files up by the same
      // form; the two must stay alike or part (2) finds no pages.
      st.bind(1, p.generic_string()).bind(2, p.filename().string()).run();
      st.reset();
    }
  }
  indexing::indexer_status status;
  const auto start = std::chrono::steady_clock::now();
  status.begin_run();
  indexing::content_indexer_worker(db, status);
  indexing_figures figures;
  figures.seconds = bench::seconds_since(start);
  {
    db::connection conn(db);
    // Moves the log into the database file and cuts it to zero length. bench::megabytes adds the
    // log's size, so pages held in both would otherwise count twice.
    conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  figures.megabytes = bench::megabytes(db);
  return figures;
}

// Sorts its own copy, so the caller's order stays. It needs at least one value; for an even number
// it takes the upper of the middle two, the third of four.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// In order: vav, he, bet, kaf, lamed, mem, shin.
bool is_prefix_letter(char32_t c) {
  return c == U'\u05d5' || c == U'\u05d4' || c == U'\u05d1' || c == U'\u05db' || c == U'\u05dc' ||
         c == U'\u05de' || c == U'\u05e9';
}

// True for two or more letters, all from alef to tav, a range that includes the final forms. One
// digit, vowel point or Latin letter rules the word out.
bool is_hebrew_word(const std::u32string& w) {
  if (w.size() < 2) return false;
  for (char32_t c : w)
    if (c < U'\u05d0' || c > U'\u05ea') return false;
  return true;
}

// The sql must take the query as its one parameter and return a rowid first. An empty query is not
// run and counts as finding nothing.
std::set<std::int64_t> matching_rows(db::connection& conn, std::string_view sql,
                                     const std::string& query) {
  std::set<std::int64_t> rows;
  if (query.empty()) return rows;
  auto st = conn.prepare(sql);
  st.bind(1, query);
  while (st.step()) rows.insert(st.column_int64(0));
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: find_corpus_bench LIST_FILE HEBREW_LIST_FILE [ROUNDS [WORDS]]\n");
    return 2;
  }
  std::vector<fs::path> pdfs;
  for (const std::string& p : bench::read_list(argv[1])) pdfs.push_back(p);
  std::vector<fs::path> hebrew;
  for (const std::string& p : bench::read_list(argv[2])) hebrew.push_back(p);
  pdfs.insert(pdfs.end(), hebrew.begin(), hebrew.end());
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
  const std::size_t sampled = argc > 4 ? std::stoul(argv[4]) : 300;
  const fs::path work = fs::temp_directory_path() / "velmora-find-corpus-bench";
  fs::create_directories(work);

  std::vector<double> plain_s, words_s, plain_mb, words_mb;
  for (int round = 0; round < rounds; ++round) {
    // Each call starts from an empty database, so the words.db of the last round is the one part
    // (2) reads.
    const auto a = index_library(pdfs, work / "plain.db", false);
    const auto b = index_library(pdfs, work / "words.db", true);
    plain_s.push_back(a.seconds);
    plain_mb.push_back(a.megabytes);
    words_s.push_back(b.seconds);
    words_mb.push_back(b.megabytes);
  }
  std::int64_t page_count = 0;
  {
    db::connection conn(work / "words.db");
    auto st = conn.prepare("SELECT count(*) FROM pages");
    if (st.step()) page_count = st.column_int64(0);
  }
  std::printf("(1) %zu files, %lld pages, median of %d runs of each\n", pdfs.size(),
              static_cast<long long>(page_count), rounds);
  // A ratio of medians, not a median of per-round ratios: 10 s without and 11.5 s with gives 1.15,
  // which meets the target.
  const double time_ratio = median(words_s) / median(plain_s);
  const double size_ratio = median(words_mb) / median(plain_mb);
  std::printf(
      "    indexing: %.2f s without, %.2f s with the word-forms index: %.2fx (target "
      "<= 1.2x) %s\n",
      median(plain_s), median(words_s), time_ratio, time_ratio <= 1.2 ? "met" : "MISSED");
  std::printf("    database: %.1f MB without, %.1f MB with: %.2fx (target <= 1.6x) %s\n",
              median(plain_mb), median(words_mb), size_ratio, size_ratio <= 1.6 ? "met" : "MISSED");

  // (2) The Hebrew pages and their words.
  db::connection conn(work / "words.db");
  indexing::prepare_page_words(conn);
  // Keyed by the rowid in pages. A page without Hebrew words still gets an entry, so the size is
  // the number of pages read; a list keeps repeated words.
  std::map<std::int64_t, std::vector<std::u32string>> page_words;
  std::map<std::u32string, std::int64_t> frequency;
  {
    auto st = conn.prepare(
        "SELECT p.rowid, p.content FROM pages p JOIN files f ON f.id = p.file_id WHERE f.path = ?");
    for (const auto& file : hebrew) {
      st.bind(1, file.generic_string());
      while (st.step()) {
        auto& list = page_words[st.column_int64(0)];
        for (const auto& w : words::words_of(st.column_text(1))) {
          std::u32string letters = text::decode_utf8_lenient(w.folded);
          if (!is_hebrew_word(letters)) continue;
          // Counts occurrences, not pages, and must come before the move below empties letters.
          ++frequency[letters];
          list.push_back(std::move(letters));
        }
      }
      st.reset();
    }
  }
  std::vector<std::pair<std::int64_t, std::u32string>> ranked;
  for (const auto& [word, count] : frequency) ranked.emplace_back(count, word);
  // Sorting through reverse iterators puts the highest count first; equal counts fall back on the
  // word, so the sample is the same on each run over the same text.
  std::sort(ranked.rbegin(), ranked.rend());
  if (ranked.size() > sampled) ranked.resize(sampled);

  std::int64_t prefixed_pages = 0, by_find = 0, by_search = 0;
  std::map<std::u32string, std::int64_t> missed;
  for (const auto& [count, word] : ranked) {
    // The pages holding the word behind one to three prefix letters.
    std::set<std::int64_t> pages;
    for (const auto& [rowid, list] : page_words) {
      for (const auto& token : list) {
        // For a word of four letters, tokens of five to seven pass. והשלום then matches שלום: its
        // last four letters are the word, and the two before it are both prefix letters. The test
        // is by spelling alone, so מלך also counts as a prefixed form of לך.
        if (token.size() <= word.size() || token.size() > word.size() + 3) continue;
        if (token.compare(token.size() - word.size(), word.size(), word) != 0) continue;
        bool prefixes = true;
        for (std::size_t i = 0; i + word.size() < token.size(); ++i)
          prefixes = prefixes && is_prefix_letter(token[i]);
        if (prefixes) {
          pages.insert(rowid);
          break;
        }
      }
    }
    if (pages.empty()) continue;
    const std::string utf8 = text::encode_utf8(word);
    // Both searches run straight on the tables, without ranking or paging, so every matching row
    // counts. Their rowids are compared with those of pages, so page_words must use the same ones.
    const auto found = matching_rows(conn, "SELECT rowid FROM page_words WHERE page_words MATCH ?",
                                     indexing::parse_find_query(utf8).expression());
    const auto phrase = matching_rows(conn, "SELECT rowid FROM pages WHERE pages MATCH ?",
                                      indexing::quote_phrase(utf8));
    for (std::int64_t rowid : pages) {
      // Counts pairs of word and page: a page with prefixed forms of three sampled words adds
      // three.
      ++prefixed_pages;
      if (found.count(rowid)) ++by_find;
      else ++missed[word];
      if (phrase.count(rowid)) ++by_search;
    }
  }
  std::printf("(2) %zu Hebrew files, %zu pages; the %zu most common Hebrew words sampled\n",
              hebrew.size(), page_words.size(), ranked.size());
  if (prefixed_pages == 0) {
    std::printf("    no page holds a prefixed form of a sampled word\n");
    return 0;
  }
  const double share = 100.0 * static_cast<double>(by_find) / static_cast<double>(prefixed_pages);
  std::printf("    pages with a prefixed form of a sampled word, summed over the words: %lld\n",
              static_cast<long long>(prefixed_pages));
  // The verdict uses the unrounded share, so 98.96 prints as 99.0% and still reads MISSED.
  std::printf("    found by the bare word: /find %.1f%% (target >= 99%%) %s, /search %.1f%%\n",
              share, share >= 99 ? "met" : "MISSED",
              100.0 * static_cast<double>(by_search) / static_cast<double>(prefixed_pages));
  int shown = 0;
  // At most ten words, in code point order rather than by how many pages were missed.
  for (const auto& [word, pages] : missed) {
    if (shown++ == 10) break;
    std::printf("    missed: %s on %lld pages\n", text::encode_utf8(word).c_str(),
                static_cast<long long>(pages));
  }
  // A missed target shows only in the printed text; the exit status stays 0.
  return 0;
}

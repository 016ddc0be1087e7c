// "/find" as a reader of a library uses it, on real PDFs, printed with the targets:
//   (1) typing the words of a file's name finds that file (first >= 95 %, among the first ten
//       >= 99 %);
//   (2) typing a document's own title (its PDF Info Title) finds it first (>= 90 %);
//   (3) a word whose English stem it shares with a more common word ("quits"/"quite",
//       "ordered"/"order") puts a page that holds it as typed first (>= 95 %);
//   (4) a word broken at a line's end ("em- ployer") is found on that page by the whole word
//       (>= 99 %);
//   (5) a word of the library with one edit made to it gets that word as its suggestion
//       (>= 90 %);
//   (6) the database's size next to the same library indexed as the previous version did (no
//       document fields, no joined words): at most 1.1x; and "/find" latency over this library.
//
//   known_item_bench LIST_FILE DB_PATH ROOT...
// LIST_FILE names one PDF per line, each below one of the ROOTs. The library is indexed into
// DB_PATH once (readers: READERS, default 3) and kept; a library of other files is made again.
// How the queries are made, from the library itself and the files:
//   - names: the file name without ".pdf", "_", "-" and "." made spaces and words cut at their
//     case changes, lower case, as a user types the words of a name ("beamerthemePhnomPenh" gives
//     "beamertheme phnom penh"); names whose query another file's name gives too are left out;
//   - titles: the Info Title read with MuPDF, quotes left out; titles that are empty, hold
//     characters MuPDF could not decode, are the file name itself or another document's title
//     too are left out;
//   - typed forms: words of the pages' own vocabulary (FTS5's, four letters or more, a to z)
//     whose Porter2 stem a word on at least five times as many pages shares;
//   - line breaks: places in the stored page texts where letters, a hyphen, a space and small
//     letters stand, the two parts joined being a word found whole on two pages or more and not
//     on that page, the second part no conjunction;
//   - misspellings: words of the vocabulary (five to twelve letters, on five pages or more) with
//     one letter left out, added, changed or two swapped, the result no word of the vocabulary
//     and finding no page; Hebrew words of four letters or more alike. A Hebrew suggestion also
//     counts when it is the word meant without its prefix letters (it finds the word meant).
// Samples are drawn with a fixed seed: every run asks the same queries of the same library.
// EXPANSION_WEIGHTS (a comma-separated list) measures (3) for each weight of a word's other
// forms. QUERY prints the answer to that one query instead.
// The library and what is read of it besides "/find" are in known_item_library.cpp, how the
// queries are made in known_item_queries.cpp.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_files.hpp"
#include "db/database.hpp"
#include "indexing/page_words.hpp"
#include "indexing/ranked_search.hpp"
#include "known_item_library.hpp"
#include "known_item_queries.hpp"
#include "text/base_forms.hpp"
#include "text/text_rules.hpp"

using namespace velmora;
using namespace velmora::bench;
namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string percent(std::int64_t part, std::int64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%",
                whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return text;
}

const char* verdict(std::int64_t part, std::int64_t whole, double target) {
  return whole > 0 && 100.0 * static_cast<double>(part) / static_cast<double>(whole) >= target
             ? "met"
             : "MISSED";
}

struct rank_figures {
  std::int64_t asked = 0, first = 0, top_ten = 0, missing = 0;
  std::vector<double> ms;
  std::vector<std::string> misses;
};

rank_figures rank_known_items(const fs::path& db, const std::vector<known_item>& items) {
  rank_figures figures;
  for (const auto& item : items) {
    const auto start = std::chrono::steady_clock::now();
    const auto found = run_find(db, item.query, 10);
    figures.ms.push_back(seconds_since(start) * 1000);
    ++figures.asked;
    std::size_t place = found.documents.size();
    for (std::size_t i = 0; i < found.documents.size(); ++i)
      if (found.documents[i].path == item.path) place = std::min(place, i);
    if (place == 0) ++figures.first;
    if (place < 10) ++figures.top_ten;
    else ++figures.missing;
    if (place != 0 && figures.misses.size() < 8)
      figures.misses.push_back(
          "\"" + item.query + "\" -> " +
          (found.documents.empty() ? std::string("nothing") : found.documents[0].name) +
          (place < 10 ? " (target " + std::to_string(place + 1) + ")" : ""));
  }
  return figures;
}

// `what` first and among the first ten, with their targets (a negative one: none).
void print_ranks(const rank_figures& f, const char* what, double first_target, double ten_target) {
  std::printf("    %s first: %lld of %lld, %s (target >= %.0f %%) %s\n", what,
              static_cast<long long>(f.first), static_cast<long long>(f.asked),
              percent(f.first, f.asked).c_str(), first_target,
              verdict(f.first, f.asked, first_target));
  std::printf("    among the first ten: %s", percent(f.top_ten, f.asked).c_str());
  if (ten_target >= 0)
    std::printf(" (target >= %.0f %%) %s", ten_target, verdict(f.top_ten, f.asked, ten_target));
  std::printf("; not among them: %lld\n", static_cast<long long>(f.missing));
  for (const auto& miss : f.misses) std::printf("      missed: %s\n", miss.c_str());
}

std::pair<double, double> percentiles(std::vector<double> ms) {
  if (ms.empty()) return {0, 0};
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))];
  };
  return {at(0.5), at(0.95)};
}

// The answer to one query, to see why a query missed.
void print_answer(const fs::path& db, const char* query) {
  const auto found = run_find(db, query, 10);
  for (const auto& document : found.documents) {
    std::printf("%s (%lld pages)", document.path.c_str(),
                static_cast<long long>(document.page_count));
#if VELMORA_HAS_FIELDS
    for (const auto& field : document.matched)
      std::printf(" [%s: %s]", std::string(indexing::field_key(field.field)).c_str(),
                  field.text.c_str());
#endif
    std::printf("\n");
    for (const auto& page : document.pages)
      std::printf("    %lld: %s\n", static_cast<long long>(page.page), page.snippet().c_str());
  }
}

// (1) Files by the words of their names; returns the figures, whose times (6) reports.
rank_figures measure_names(db::connection& conn, const fs::path& db, std::mt19937& rng) {
  const auto names = unique_items(
      conn, [](const std::string&, const std::string& filename) { return name_query(filename); });
  std::printf("\n(1) file names: %zu of %zu names are no other file's\n", names.first.size(),
              names.second);
  const rank_figures by_name = rank_known_items(db, sample(names.first, 500, rng));
  print_ranks(by_name, "the file", 95, 99);
  return by_name;
}

// (2) Documents by their titles; returns the figures, whose times (6) reports.
rank_figures measure_titles(db::connection& conn, const fs::path& db, std::mt19937& rng) {
  const auto titles = unique_items(conn, [](const std::string& path, const std::string& filename) {
    const std::string query = title_query(title_of(path));
    if (!readable(query) || words_key(query) == words_key(name_query(filename)))
      return std::string();
    return query;
  });
  std::printf("\n(2) titles: %zu documents have a title of their own (of %zu with one)\n",
              titles.first.size(), titles.second);
  const rank_figures by_title = rank_known_items(db, sample(titles.first, 300, rng));
  print_ranks(by_title, "the document", 90, -1);
  return by_title;
}

// (3) The word as typed before its other forms, for each weight of EXPANSION_WEIGHTS.
void measure_typed_forms(db::connection& conn, const fs::path& db,
                         const std::vector<vocabulary_word>& vocab,
                         const std::map<std::string, std::int64_t>& pages_of_term,
                         std::mt19937& rng) {
  const std::vector<std::pair<std::string, std::string>> all = typed_form_pairs(vocab);
  std::printf(
      "\n(3) typed forms: %zu words share their stem with a word on five times as "
      "many pages\n",
      all.size());
  // The word, the more common one.
  std::vector<std::pair<std::string, std::string>> typed = sample(all, 300, rng);
  for (const auto& [word, other] : std::vector<std::pair<std::string, std::string>>{
           {"quits", "quite"}, {"ordered", "order"}, {"dotted", "dot"}}) {
    if (pages_of_term.count(word) && pages_of_term.count(other)) typed.emplace_back(word, other);
  }
  std::vector<double> weights = {-1};
  if (const char* list = std::getenv("EXPANSION_WEIGHTS")) {
    weights.clear();
    std::stringstream in(list);
    for (std::string w; std::getline(in, w, ',');) weights.push_back(std::stod(w));
  }
  for (const double weight : weights) {
    std::int64_t asked = 0, first = 0;
    std::vector<std::string> misses;
    for (const auto& [word, other] : typed) {
      const auto found = run_find(db, word, 5, weight);
      ++asked;
      bool holds = false;
      for (const auto& document : found.documents) {
        if (document.pages.empty()) continue;
        const std::int64_t id = file_id_of(conn, document.path);
        holds = page_word_set(conn, (id << 20) | document.pages[0].page).count(word) > 0;
        break;
      }
      if (holds) ++first;
      else if (misses.size() < 6) misses.push_back(word + " (" + other + ")");
    }
    std::string label = weight < 0 ? "" : " with other forms weighing " + std::to_string(weight);
    std::printf(
        "    the first page holds the word as typed%s: %lld of %lld, %s (target >= 95 %%) "
        "%s\n",
        label.c_str(), static_cast<long long>(first), static_cast<long long>(asked),
        percent(first, asked).c_str(), verdict(first, asked, 95));
    for (const auto& miss : misses) std::printf("      missed: %s\n", miss.c_str());
  }
}

// (4) Words broken at a line's end, found by the whole word.
void measure_line_breaks(db::connection& conn, const fs::path& db,
                         const std::map<std::string, std::int64_t>& pages_of_term,
                         std::mt19937& rng) {
  const std::vector<break_place> all = line_break_places(conn, pages_of_term);
  const auto asked_places = sample(all, 500, rng);
  std::int64_t found_count = 0;
  std::vector<std::string> misses;
  for (const auto& place : asked_places) {
    const auto found = run_find(db, place.word, 100, -1, &place.path);
    bool on_it = false;
    for (const auto& document : found.documents)
      for (const auto& page : document.pages) on_it = on_it || page.page == place.page;
    if (on_it) ++found_count;
    else if (misses.size() < 6) misses.push_back(place.word);
  }
  std::printf("\n(4) words broken at a line's end: %zu pages hold one; %zu asked\n", all.size(),
              asked_places.size());
  std::printf("    found by the whole word: %lld, %s (target >= 99 %%) %s\n",
              static_cast<long long>(found_count),
              percent(found_count, static_cast<std::int64_t>(asked_places.size())).c_str(),
              verdict(found_count, static_cast<std::int64_t>(asked_places.size()), 99));
  for (const auto& miss : misses) std::printf("      missed: %s\n", miss.c_str());
}

// (5) Misspelt words, English and Hebrew, and the suggestions they get.
void measure_misspellings(const fs::path& db, const std::vector<vocabulary_word>& vocab,
                          std::mt19937& rng) {
  std::set<std::string> terms;
  for (const auto& w : vocab) terms.insert(w.term);
  for (const bool hebrew : {false, true}) {
    std::vector<std::string> candidates;
    for (const auto& w : vocab) {
      const std::size_t length = text::code_point_count(w.term);
      if (hebrew ? is_hebrew_word(w.term) && length >= 4 && w.pages >= 2
                 : all_ascii_lower(w.term) && length >= 5 && length <= 12 && w.pages >= 5)
        candidates.push_back(w.term);
    }
    const auto words_asked = sample(candidates, hebrew ? 100 : 300, rng);
    std::int64_t asked = 0, right = 0, offered = 0, leads_there = 0;
    std::vector<std::string> misses;
    for (const auto& word : words_asked) {
      const std::string wrong = misspelt(word, hebrew, terms, rng);
      if (wrong.empty()) continue;
      // A word that finds something (a Hebrew word's form without its prefix letter, an
      // English stem) is no misspelling the library can tell.
      const auto found = run_find(db, wrong, 10);
      if (found.total_documents > 0 && !found.documents.empty() &&
          !found.documents[0].pages.empty())
        continue;
      ++asked;
      std::string suggestion;
#if VELMORA_HAS_FIELDS
      if (found.did_you_mean) suggestion = *found.did_you_mean;
#endif
      if (!suggestion.empty()) ++offered;
      // A Hebrew word offered without the prefix letters of the word meant finds that word
      // too, behind them.
      const std::vector<std::string> bases = text::base_forms(word);
      const bool finds_it = suggestion == word || (hebrew && std::find(bases.begin(), bases.end(),
                                                                       suggestion) != bases.end());
      if (finds_it) ++leads_there;
      if (suggestion == word) ++right;
      else if (misses.size() < 6)
        misses.push_back(wrong + " -> " + (suggestion.empty() ? "nothing" : suggestion) + " (" +
                         word + ")");
    }
    std::printf("\n(5) misspelt %s words: %lld asked, a suggestion for %lld\n",
                hebrew ? "Hebrew" : "English", static_cast<long long>(asked),
                static_cast<long long>(offered));
    if (hebrew) {
      std::printf(
          "    the word meant: %lld, %s; or the word meant without its prefix letters, "
          "which finds it: %lld, %s (target >= 90 %%) %s\n",
          static_cast<long long>(right), percent(right, asked).c_str(),
          static_cast<long long>(leads_there), percent(leads_there, asked).c_str(),
          verdict(leads_there, asked, 90));
    } else {
      std::printf("    the word meant: %lld, %s (target >= 90 %%) %s\n",
                  static_cast<long long>(right), percent(right, asked).c_str(),
                  verdict(right, asked, 90));
    }
    for (const auto& miss : misses) std::printf("      missed: %s\n", miss.c_str());
  }
}

// (6) The database's size next to the previous version's, and the latency of (1) and (2).
void measure_size_and_latency(const fs::path& db, const rank_figures& by_name,
                              const rank_figures& by_title) {
  const double size = vacuumed_megabytes(db, false);
  const double previous = vacuumed_megabytes(db, true);
  std::printf(
      "\n(6) database %.1f MB; the same library as the previous version indexed it "
      "%.1f MB: %.3fx (target <= 1.1x) %s\n",
      size, previous, size / previous, size / previous <= 1.1 ? "met" : "MISSED");
  std::vector<double> all = by_name.ms;
  all.insert(all.end(), by_title.ms.begin(), by_title.ms.end());
  const auto [p50, p95] = percentiles(all);
  std::printf("    /find over this library, the name and title queries: p50 %.1f ms, p95 %.1f ms\n",
              p50, p95);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: known_item_bench LIST_FILE DB_PATH ROOT...\n");
    return 2;
  }
  const std::vector<std::string> pdfs = bench::read_list(argv[1]);
  const fs::path db = argv[2];
  std::vector<std::string> roots;
  for (int i = 3; i < argc; ++i) roots.push_back(argv[i]);
  std::mt19937 rng(27);

  bool fresh = !fs::exists(db);
  if (!fresh) {
    db::connection conn(db);
    fresh =
        count_of(conn, "SELECT count(*) FROM files") != static_cast<std::int64_t>(pdfs.size()) ||
        count_of(conn, "SELECT count(*) FROM files WHERE scanned = 0") > 0;
  }
  std::printf("library: %zu PDFs%s\n", pdfs.size(), fresh ? ", indexing" : ", indexed before");
  if (fresh) index_library(pdfs, db, roots);
  db::connection conn(db);
  indexing::prepare_page_words(conn);
  // QUERY: the answer to one query, to see why a query missed.
  if (const char* query = std::getenv("QUERY")) {
    print_answer(db, query);
    return 0;
  }
  std::printf("    %lld pages\n",
              static_cast<long long>(count_of(conn, "SELECT count(*) FROM pages")));

  const rank_figures by_name = measure_names(conn, db, rng);
  const rank_figures by_title = measure_titles(conn, db, rng);
  const std::vector<vocabulary_word> vocab = vocabulary(conn);
  std::map<std::string, std::int64_t> pages_of_term;
  for (const auto& w : vocab) pages_of_term[w.term] = w.pages;
  measure_typed_forms(conn, db, vocab, pages_of_term, rng);
  measure_line_breaks(conn, db, pages_of_term, rng);
  measure_misspellings(db, vocab, rng);
  measure_size_and_latency(db, by_name, by_title);
  return 0;
}

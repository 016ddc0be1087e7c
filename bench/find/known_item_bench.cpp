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

#include <mupdf/fitz.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "db/database.hpp"
#include "indexing/indexer_status.hpp"
#include "indexing/page_indexer.hpp"
#include "indexing/page_words.hpp"
#include "indexing/ranked_search.hpp"
#include "schema/tables.hpp"
#include "text/base_forms.hpp"
#include "text/english_stemmer.hpp"
#include "text/text_rules.hpp"
#include "text/utf8.hpp"
#include "words/tokenizer.hpp"

#if __has_include("indexing/document_fields.hpp")
#include "indexing/document_fields.hpp"
#define VELMORA_HAS_FIELDS 1
#else
#define VELMORA_HAS_FIELDS 0
#endif

using namespace velmora;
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

// ---------------------------------------------------------------------------------------------
// The library.

std::int64_t count_of(db::connection& conn, const std::string& sql) {
  auto st = conn.prepare(sql);
  return st.step() ? st.column_int64(0) : 0;
}

void index_library(const std::vector<std::string>& pdfs, const fs::path& db,
                   const std::vector<std::string>& roots) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path p = db;
    p += suffix;
    fs::remove(p);
  }
  fs::create_directories(db.parent_path());
  schema::init_db(db);
  {
    indexing::page_words_build_status status;
    indexing::build_page_words(db, status);
  }
#if VELMORA_HAS_FIELDS
  indexing::build_document_fields(db, [&] { return roots; });
#endif
  {
    db::connection conn(db);
    db::transaction adding(conn);
    auto st = conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, ?, ?)");
    for (const auto& p : pdfs) {
      std::error_code error;
      const auto time = fs::last_write_time(p, error);
      const double seconds =
          error ? 0.0 : std::chrono::duration<double>(time.time_since_epoch()).count();
      st.bind(1, p).bind(2, fs::path(p).filename().string()).bind(3, seconds).run();
      st.reset();
    }
    adding.commit();
  }
  indexing::indexer_status status;
  indexing::indexer_options options;
  const char* readers = std::getenv("READERS");
  options.readers = readers ? std::stoul(readers) : 3;
#if VELMORA_HAS_FIELDS
  options.observers = indexing::standard_observers(roots);
#endif
  const auto start = std::chrono::steady_clock::now();
  status.begin_run();
  indexing::content_indexer_worker(db, status, options);
  std::printf("    indexed %zu files in %.1f s\n", pdfs.size(), seconds_since(start));
  db::connection conn(db);
  conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// ---------------------------------------------------------------------------------------------
// Queries.

bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

// The words of a file name as a user types them.
std::string name_query(const std::string& filename) {
  std::string stem = filename;
  if (stem.size() > 4 && text::ascii_lower(stem.substr(stem.size() - 4)) == ".pdf")
    stem.resize(stem.size() - 4);
  std::string spaced;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    const char c = stem[i];
    if (c == '_' || c == '-' || c == '.' || c == ' ' || c == '+') {
      spaced += ' ';
      continue;
    }
    if (i > 0 && is_ascii_upper(c) && is_ascii_lower(stem[i - 1])) spaced += ' ';
    spaced += c;
  }
  return text::collapse_whitespace(text::ascii_lower(spaced));
}

std::string title_of(const std::string& path) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return {};
  fz_set_error_callback(
      ctx, [](void*, const char*) {}, nullptr);
  fz_set_warning_callback(
      ctx, [](void*, const char*) {}, nullptr);
  fz_register_document_handlers(ctx);
  char buffer[2048] = {0};
  fz_document* doc = nullptr;
  fz_var(doc);
  fz_try(ctx) {
    doc = fz_open_document(ctx, path.c_str());
    if (fz_lookup_metadata(ctx, doc, "info:Title", buffer, sizeof buffer) < 0) buffer[0] = 0;
  }
  fz_always(ctx) { fz_drop_document(ctx, doc); }
  fz_catch(ctx) { buffer[0] = 0; }
  fz_drop_context(ctx);
  return buffer;
}

// A title that reads as text: no character that MuPDF could not decode, no control character.
bool readable(const std::string& title) {
  for (char32_t c : text::decode_utf8_lenient(title))
    if (c == 0xFFFD || c < 0x20) return false;
  return true;
}

std::string title_query(const std::string& title) {
  std::string text;
  for (char c : title)
    if (c != '"') text += c;
  std::string query;
  for (std::string_view word : text::split_skipping_empty(text::collapse_whitespace(text), ' ')) {
    while (!word.empty() && word.front() == '-') word.remove_prefix(1);
    if (word.empty()) continue;
    if (!query.empty()) query += ' ';
    query += word;
  }
  return query;
}

std::string words_key(const std::string& text) {
  std::string key;
  for (const auto& w : words::words_of(text)) key += w.folded + ' ';
  return key;
}

indexing::find_results run_find(const fs::path& db, const std::string& q, std::int64_t limit,
                                double expansion_weight = -1, const std::string* path = nullptr) {
  indexing::find_request request;
  request.q = q;
  request.limit = limit;
  if (path) request.path = *path;
#if VELMORA_HAS_FIELDS
  if (expansion_weight >= 0) request.expansion_weight = expansion_weight;
#else
  (void)expansion_weight;
#endif
  return indexing::find(db, request);
}

template <typename T>
std::vector<T> sample(std::vector<T> items, std::size_t n, std::mt19937& rng) {
  std::shuffle(items.begin(), items.end(), rng);
  if (items.size() > n) items.resize(n);
  return items;
}

struct known_item {
  std::string path;
  std::string query;
};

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

// The files of the library whose query (`query_of` their path and name; empty for none) no
// other file's query is, and how many have a query.
std::pair<std::vector<known_item>, std::size_t> unique_items(
    db::connection& conn,
    const std::function<std::string(const std::string&, const std::string&)>& query_of) {
  std::vector<known_item> all;
  std::map<std::string, int> seen;
  auto st = conn.prepare("SELECT path, filename FROM files");
  while (st.step()) {
    const std::string query = query_of(st.column_text(0), st.column_text(1));
    if (words::words_of(query).empty()) continue;
    ++seen[words_key(query)];
    all.push_back({st.column_text(0), query});
  }
  std::vector<known_item> unique;
  for (const auto& item : all)
    if (seen[words_key(item.query)] == 1) unique.push_back(item);
  return {unique, all.size()};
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

// The folded words of a stored page, as the index cuts them.
std::set<std::string> page_word_set(db::connection& conn, std::int64_t rowid) {
  auto st = conn.prepare("SELECT content FROM pages WHERE rowid = ?");
  st.bind(1, rowid);
  std::set<std::string> found;
  if (st.step())
    for (const auto& w : words::words_of(st.column_text(0))) found.insert(w.folded);
  return found;
}

std::int64_t file_id_of(db::connection& conn, const std::string& path) {
  auto st = conn.prepare("SELECT id FROM files WHERE path = ?");
  st.bind(1, path);
  return st.step() ? st.column_int64(0) : -1;
}

struct vocabulary_word {
  std::string term;
  std::int64_t pages;
};

std::vector<vocabulary_word> vocabulary(db::connection& conn) {
  conn.exec(
      "CREATE VIRTUAL TABLE IF NOT EXISTS temp.page_vocabulary USING fts5vocab(main, "
      "'pages', 'row')");
  std::vector<vocabulary_word> words;
  auto st = conn.prepare("SELECT term, doc FROM temp.page_vocabulary");
  while (st.step()) words.push_back({st.column_text(0), st.column_int64(1)});
  return words;
}

bool all_ascii_lower(const std::string& w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), is_ascii_lower);
}

bool is_hebrew_word(const std::string& w) {
  const std::u32string letters = text::decode_utf8_lenient(w);
  return !letters.empty() && std::all_of(letters.begin(), letters.end(),
                                         [](char32_t c) { return c >= 0x05D0 && c <= 0x05EA; });
}

// The size of a copy of the database, vacuumed; `previous_form`: with its index as the previous
// version made it, page_words without joined words and no document fields.
double vacuumed_megabytes(const fs::path& db, bool previous_form) {
  fs::path copy = db;
  copy += ".copy";
  fs::remove(copy);
  fs::copy_file(db, copy);
  {
    db::connection conn(copy);
    indexing::prepare_page_words(conn);
    if (previous_form) {
      conn.exec("PRAGMA secure_delete=FAST");
      conn.exec("DROP TABLE IF EXISTS document_fields");
      conn.exec("DROP TABLE IF EXISTS page_words");
      conn.exec(
          "CREATE VIRTUAL TABLE page_words USING fts5(content, content='pages', "
          "content_rowid='rowid', tokenize='word_forms')");
      conn.exec("INSERT INTO page_words (rowid, content) SELECT rowid, content FROM pages");
    }
    conn.exec("VACUUM");
  }
  const double size = bench::megabytes(copy);
  fs::remove(copy);
  return size;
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
    return 0;
  }
  std::printf("    %lld pages\n",
              static_cast<long long>(count_of(conn, "SELECT count(*) FROM pages")));

  // (1) File names.
  const auto names = unique_items(
      conn, [](const std::string&, const std::string& filename) { return name_query(filename); });
  std::printf("\n(1) file names: %zu of %zu names are no other file's\n", names.first.size(),
              names.second);
  const rank_figures by_name = rank_known_items(db, sample(names.first, 500, rng));
  print_ranks(by_name, "the file", 95, 99);

  // (2) Titles.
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

  const std::vector<vocabulary_word> vocab = vocabulary(conn);
  std::map<std::string, std::int64_t> pages_of_term;
  for (const auto& w : vocab) pages_of_term[w.term] = w.pages;

  // (3) Typed forms.
  std::vector<std::pair<std::string, std::string>> typed;  // the word, the more common one
  {
    std::map<std::string, std::vector<vocabulary_word>> by_stem;
    for (const auto& w : vocab)
      if (w.term.size() >= 4 && all_ascii_lower(w.term) && w.pages >= 2)
        by_stem[text::english_stem(w.term)].push_back(w);
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& [stem, forms] : by_stem) {
      for (const auto& form : forms) {
        for (const auto& other : forms) {
          if (other.term != form.term && other.pages >= 5 * form.pages) {
            all.emplace_back(form.term, other.term);
            break;
          }
        }
      }
    }
    std::printf(
        "\n(3) typed forms: %zu words share their stem with a word on five times as "
        "many pages\n",
        all.size());
    typed = sample(all, 300, rng);
    for (const auto& [word, other] : std::vector<std::pair<std::string, std::string>>{
             {"quits", "quite"}, {"ordered", "order"}, {"dotted", "dot"}}) {
      if (pages_of_term.count(word) && pages_of_term.count(other)) typed.emplace_back(word, other);
    }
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

  // (4) Words broken at a line's end.
  {
    const std::set<std::string> conjunctions = {"and", "or", "nor", "to", "und", "oder",
                                                "bis", "et", "ou",  "en", "ni"};
    struct break_place {
      std::string path;
      std::int64_t page;
      std::string word;
    };
    std::vector<break_place> all;
    auto st = conn.prepare(
        "SELECT f.path, p.page_num, p.content FROM pages p JOIN files f ON f.id = p.file_id");
    while (st.step()) {
      const std::string text = st.column_text(2);
      const auto found = words::words_of(text);
      std::set<std::string> on_page;
      for (const auto& w : found) on_page.insert(w.folded);
      for (std::size_t i = 0; i + 1 < found.size(); ++i) {
        const auto& a = found[i];
        const auto& b = found[i + 1];
        if (text.compare(a.end, b.begin - a.end, "- ") != 0) continue;
        if (!is_ascii_lower(text[b.begin]) && static_cast<unsigned char>(text[b.begin]) < 0x80)
          continue;
        if (is_ascii_upper(text[b.begin])) continue;
        if (conjunctions.count(b.folded) || b.folded.size() < 2) continue;
        const std::string whole = a.folded + b.folded;
        const auto it = pages_of_term.find(whole);
        if (it == pages_of_term.end() || it->second < 2 || on_page.count(whole)) continue;
        all.push_back({st.column_text(0), st.column_int64(1), whole});
        break;  // one a page
      }
    }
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

  // (5) Misspelt words.
  {
    std::set<std::string> terms;
    for (const auto& w : vocab) terms.insert(w.term);
    const auto misspell = [&](const std::string& word, bool hebrew) -> std::string {
      std::u32string letters = text::decode_utf8_lenient(word);
      std::u32string alphabet;
      if (hebrew) {
        for (char32_t c = 0x05D0; c <= 0x05EA; ++c) alphabet += c;
      } else {
        alphabet = U"abcdefghijklmnopqrstuvwxyz";
      }
      for (int attempt = 0; attempt < 20; ++attempt) {
        std::u32string edited = letters;
        const std::size_t at = rng() % letters.size();
        switch (rng() % 4) {
          case 0:
            edited.erase(at, 1);
            break;
          case 1:
            edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(at),
                          alphabet[rng() % alphabet.size()]);
            break;
          case 2:
            edited[at] = alphabet[rng() % alphabet.size()];
            break;
          default:
            if (at + 1 < edited.size()) std::swap(edited[at], edited[at + 1]);
        }
        const std::string result = text::encode_utf8(edited);
        if (result != word && !terms.count(result)) return result;
      }
      return {};
    };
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
        const std::string wrong = misspell(word, hebrew);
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
        const bool finds_it =
            suggestion == word ||
            (hebrew && std::find(bases.begin(), bases.end(), suggestion) != bases.end());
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

  // (6) Size and latency.
  {
    const double size = vacuumed_megabytes(db, false);
    const double previous = vacuumed_megabytes(db, true);
    std::printf(
        "\n(6) database %.1f MB; the same library as the previous version indexed it "
        "%.1f MB: %.3fx (target <= 1.1x) %s\n",
        size, previous, size / previous, size / previous <= 1.1 ? "met" : "MISSED");
    std::vector<double> all = by_name.ms;
    all.insert(all.end(), by_title.ms.begin(), by_title.ms.end());
    const auto [p50, p95] = percentiles(all);
    std::printf(
        "    /find over this library, the name and title queries: p50 %.1f ms, p95 %.1f ms\n", p50,
        p95);
  }
  return 0;
}

#include "indexing/ranked_search.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/database.hpp"
#include "common/text.hpp"
#include "common/word_forms.hpp"
#include "indexing/page_indexer.hpp"
#include "indexing/page_words.hpp"
#include "text/filler.hpp"

namespace velmora::indexing {

namespace {

// The first matching rows in rowid order, scored: find_rank(page_words, P), P being the number
// of phrases that must be there (they come first in the expression). Then the rest, only
// counted.
constexpr std::string_view scored_rows =
    "SELECT rowid, find_rank(page_words, ?2) FROM page_words WHERE page_words MATCH ?1 "
    "AND rowid BETWEEN ?3 AND ?4 LIMIT ?5";
constexpr std::string_view counted_rows =
    "SELECT rowid FROM page_words WHERE page_words MATCH ?1 AND rowid BETWEEN ?2 AND ?3";
// Whether an index term is there at all.
constexpr std::string_view any_row =
    "SELECT rowid FROM page_words WHERE page_words MATCH ? LIMIT 1";
constexpr std::string_view library_files = "SELECT id FROM files ORDER BY id";
constexpr std::string_view file_by_path = "SELECT id FROM files WHERE path = ?";
constexpr std::string_view file_by_id = "SELECT 1 FROM files WHERE id = ?";
constexpr std::string_view file_names = "SELECT path, filename FROM files WHERE id = ?";
// The snippet's marks are noncharacters, which no page text holds; the ellipsis is one that
// filler collapses into.
constexpr std::string_view mark_open = "\xEF\xB7\x90";   // U+FDD0
constexpr std::string_view mark_close = "\xEF\xB7\x91";  // U+FDD1
constexpr std::string_view snippet_of_row =
    "SELECT snippet(page_words, 0, '\xEF\xB7\x90', '\xEF\xB7\x91', '\xE2\x80\xA6', 32) "
    "FROM page_words WHERE page_words MATCH ?1 AND rowid = ?2";

// bm25's constants, as FTS5's own bm25 has them.
constexpr double bm25_k1 = 1.2;
constexpr double bm25_b = 0.75;
// A page whose words form a phrase scores twice what it would with the words far apart; each
// word between them takes some of that away.
constexpr double proximity_weight = 1.0;
// Rows counted for a phrase's inverse document frequency. Phrases on more pages than this are
// all equally common for the score, and counting them all would cost as much as the search.
constexpr int idf_count_limit = 20'000;

// ---------------------------------------------------------------------------------------------
// The rank function.

struct rank_state {
  std::vector<double> idf;
  double average_length = 1;
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* counter) {
  return ++*static_cast<int*>(counter) >= idf_count_limit ? SQLITE_DONE : SQLITE_OK;
}

rank_state* new_rank_state(const Fts5ExtensionApi* api, Fts5Context* fts, int positives) {
  auto state = std::make_unique<rank_state>();
  sqlite3_int64 rows = 0, tokens = 0;
  if (api->xRowCount(fts, &rows) != SQLITE_OK) return nullptr;
  if (api->xColumnTotalSize(fts, 0, &tokens) != SQLITE_OK) return nullptr;
  state->average_length = rows > 0 ? std::max(1.0, double(tokens) / double(rows)) : 1.0;
  for (int phrase = 0; phrase < positives; ++phrase) {
    int count = 0;
    if (api->xQueryPhrase(fts, phrase, &count, count_row) != SQLITE_OK) return nullptr;
    const double n = count, total = double(rows);
    state->idf.push_back(std::max(1e-6, std::log((total - n + 0.5) / (n + 0.5))));
  }
  rank_state* raw = state.release();
  if (api->xSetAuxdata(fts, raw, [](void* p) { delete static_cast<rank_state*>(p); }) != SQLITE_OK)
    return nullptr;  // SQLite has deleted it
  return raw;
}

struct instance {
  int offset;
  int phrase;
};

// The smallest stretch of the page that holds one instance of every phrase that must be there,
// as the number of words in it that belong to none of them. -1 when some phrase has none.
int words_between(std::vector<instance>& found, const std::vector<int>& phrase_sizes) {
  const int phrases = static_cast<int>(phrase_sizes.size());
  std::sort(found.begin(), found.end(),
            [](const instance& a, const instance& b) { return a.offset < b.offset; });
  std::vector<int> in_window(static_cast<std::size_t>(phrases), 0);
  int covered = 0;
  int best = -1;
  std::size_t first = 0;
  int needed = 0;
  for (int size : phrase_sizes) needed += size;
  for (std::size_t last = 0; last < found.size(); ++last) {
    if (in_window[static_cast<std::size_t>(found[last].phrase)]++ == 0) ++covered;
    while (covered == phrases) {
      const instance& a = found[first];
      const instance& b = found[last];
      const int width = b.offset + phrase_sizes[static_cast<std::size_t>(b.phrase)] - a.offset;
      const int between = std::max(0, width - needed);
      if (best < 0 || between < best) best = between;
      if (--in_window[static_cast<std::size_t>(a.phrase)] == 0) --covered;
      ++first;
    }
  }
  return best;
}

void find_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
               sqlite3_value** argv) {
  try {
    const int phrases = api->xPhraseCount(fts);
    const int positives =
        std::clamp(argc > 0 ? sqlite3_value_int(argv[0]) : phrases, 1, std::max(1, phrases));
    auto* state = static_cast<rank_state*>(api->xGetAuxdata(fts, 0));
    if (state == nullptr) state = new_rank_state(api, fts, std::min(positives, phrases));
    if (state == nullptr) {
      sqlite3_result_error(result, "cannot rank", -1);
      return;
    }
    int length = 0, count = 0;
    if (api->xColumnSize(fts, 0, &length) != SQLITE_OK ||
        api->xInstCount(fts, &count) != SQLITE_OK) {
      sqlite3_result_error(result, "cannot rank", -1);
      return;
    }
    std::vector<int> frequency(state->idf.size(), 0);
    std::vector<instance> found;
    for (int i = 0; i < count; ++i) {
      int phrase = 0, column = 0, offset = 0;
      if (api->xInst(fts, i, &phrase, &column, &offset) != SQLITE_OK) continue;
      if (phrase < 0 || phrase >= static_cast<int>(state->idf.size())) continue;
      ++frequency[static_cast<std::size_t>(phrase)];
      found.push_back({offset, phrase});
    }
    double score = 0;
    const double norm = bm25_k1 * (1 - bm25_b + bm25_b * length / state->average_length);
    for (std::size_t p = 0; p < state->idf.size(); ++p) {
      const double f = frequency[p];
      score += state->idf[p] * f * (bm25_k1 + 1) / (f + norm);
    }
    if (state->idf.size() > 1) {
      std::vector<int> sizes;
      for (std::size_t p = 0; p < state->idf.size(); ++p)
        sizes.push_back(std::max(1, api->xPhraseSize(fts, static_cast<int>(p))));
      const int between = words_between(found, sizes);
      if (between >= 0) score *= 1 + proximity_weight / (1 + between);
    }
    sqlite3_result_double(result, score);
  } catch (...) {
    sqlite3_result_error_nomem(result);
  }
}

void register_find_rank(db::connection& conn) {
  fts5_api* api = words::fts5_of(conn.extension_handle());
  if (api->xCreateFunction(api, "find_rank", nullptr, find_rank, nullptr) != SQLITE_OK)
    throw db::db_error(SQLITE_ERROR, "cannot register find_rank");
}

// ---------------------------------------------------------------------------------------------
// Grouping.

constexpr std::int64_t file_of(std::int64_t rowid) { return rowid >> 20; }
constexpr std::int64_t page_of(std::int64_t rowid) { return rowid & max_stored_page; }

struct scored_page {
  std::int64_t rowid;
  double score;
  bool scored;
};

struct document_hits {
  std::int64_t file_id = 0;
  std::int64_t count = 0;
  bool scored = false;
  double best = 0;
  std::vector<scored_page> pages;  // scored pages first, then the others in page order
};

// Scored pages by score, the others behind them in page order.
bool ranks_before(const scored_page& a, const scored_page& b) {
  if (a.scored != b.scored) return a.scored;
  if (a.scored && a.score != b.score) return a.score > b.score;
  return a.rowid < b.rowid;
}

// Whether a file id names a file of the library (the pages of a removed file stay behind). The
// first files a search meets are looked up one by one; past `point_lookups` of them the whole
// list is read once: most searches meet a few files, a search for a common word meets them all.
class library_membership {
 public:
  explicit library_membership(db::connection& conn)
      : conn_(conn), lookup_(conn.prepare(file_by_id)) {}

  // Ids come in ascending order.
  bool holds(std::int64_t id) {
    if (id == last_id_) return last_answer_;
    last_id_ = id;
    if (!all_) {
      if (asked_++ < point_lookups) {
        lookup_.bind(1, id);
        last_answer_ = lookup_.step();
        lookup_.reset();
        return last_answer_;
      }
      all_.emplace();
      auto query = conn_.prepare(library_files);
      while (query.step()) all_->push_back(query.column_int64(0));
    }
    while (next_ < all_->size() && (*all_)[next_] < id) ++next_;
    last_answer_ = next_ < all_->size() && (*all_)[next_] == id;
    return last_answer_;
  }

 private:
  static constexpr int point_lookups = 256;
  db::connection& conn_;
  db::statement lookup_;
  int asked_ = 0;
  std::optional<std::vector<std::int64_t>> all_;
  std::size_t next_ = 0;
  std::int64_t last_id_ = -1;
  bool last_answer_ = false;
};

// Pages made mostly of filler, a table of contents above all, rank below the pages they point
// to: the best-scored pages are read again, and each keeps the share of its score that its share
// of filler leaves (a page half made of dot leaders keeps half). Reading every scored page would
// cost as much as the search; below the first few hundred the order matters little.
constexpr std::size_t reread_pages = 200;
constexpr std::string_view page_text = "SELECT content FROM pages WHERE rowid = ?";

void lower_filler_pages(db::connection& conn, std::vector<document_hits>& documents) {
  std::vector<scored_page*> best;
  for (document_hits& document : documents)
    for (scored_page& page : document.pages)
      if (page.scored) best.push_back(&page);
  const std::size_t count = std::min(best.size(), reread_pages);
  std::partial_sort(
      best.begin(), best.begin() + static_cast<std::ptrdiff_t>(count), best.end(),
      [](const scored_page* a, const scored_page* b) { return ranks_before(*a, *b); });
  auto query = conn.prepare(page_text);
  for (std::size_t i = 0; i < count; ++i) {
    query.bind(1, best[i]->rowid);
    if (query.step()) best[i]->score *= 1 - text::filler_share(query.column_text(0));
    query.reset();
  }
  for (document_hits& document : documents) {
    bool first = true;
    for (const scored_page& page : document.pages) {
      if (!page.scored) continue;
      if (first || page.score > document.best) document.best = page.score;
      first = false;
    }
  }
}

std::vector<std::string> split_snippet(std::string_view snippet) {
  std::vector<std::string> parts(1);
  std::size_t at = 0;
  while (at < snippet.size()) {
    const std::string_view mark = parts.size() % 2 == 1 ? mark_open : mark_close;
    const std::size_t next = snippet.find(mark, at);
    if (next == std::string_view::npos) {
      parts.back() += snippet.substr(at);
      break;
    }
    parts.back() += snippet.substr(at, next - at);
    parts.emplace_back();
    at = next + mark.size();
  }
  if (parts.size() % 2 == 0) parts.emplace_back();  // an unclosed mark
  for (std::size_t i = 0; i < parts.size(); i += 2) parts[i] = text::collapse_filler(parts[i]);
  return parts;
}

}  // namespace

std::string found_page::snippet() const {
  std::string text;
  for (const std::string& part : snippet_parts) text += part;
  return text;
}

namespace {

// How each term is looked for: a word only the ways the index holds it, since a search both ways
// merges two lists of places for every page. Nothing when a term that must be there is not in the
// index at all: then no page can match.
std::optional<std::vector<char>> word_marks(db::connection& conn, const find_query& query) {
  std::vector<char> marks;
  auto probe = conn.prepare(any_row);
  const auto held = [&](const find_term& term, char mark) {
    probe.bind(1, find_query::fts5_string(term, mark));
    const bool found = probe.step();
    probe.reset();
    return found;
  };
  for (const find_term& term : query.terms) {
    char mark = words::word_search_mark;
    if (!term.excluded && words::words_of(term.text).size() == 1) {
      const bool as_written = held(term, words::key_as_written_mark);
      const bool forms = held(term, words::key_forms_mark);
      if (!as_written && !forms) return std::nullopt;
      if (!forms) mark = words::key_as_written_mark;
      if (!as_written) mark = words::key_forms_mark;
    }
    marks.push_back(mark);
  }
  return marks;
}

}  // namespace

find_results find(const std::filesystem::path& db_path, const find_request& request) {
  find_results results;
  results.query = parse_find_query(request.q);
  if (!results.query.has_positive_terms()) return results;
  db::connection conn(db_path);
  try {
    if (!prepare_page_words(conn)) return results;
    register_find_rank(conn);
    const auto marks = word_marks(conn, results.query);
    if (!marks) return results;
    const std::string expression = results.query.expression(&*marks);

    // One document's rows, or all of them.
    std::int64_t first_row = 0, last_row = INT64_MAX;
    if (request.path) {
      auto query = conn.prepare(file_by_path);
      query.bind(1, *request.path);
      if (!query.step()) return results;
      first_row = page_rowid(query.column_int64(0), 0);
      last_row = page_rowid(query.column_int64(0), max_stored_page);
    }
    library_membership library(conn);
    const std::int64_t limit = std::clamp(request.limit, std::int64_t{1}, find_max_limit);
    const std::int64_t offset = std::max<std::int64_t>(0, request.offset);

    // Every matching page of a library file, grouped by file in library order: rows come in
    // rowid order, and so in file order.
    std::vector<document_hits> documents;
    std::int64_t rows_seen = 0, last_seen = first_row - 1;
    const auto take = [&](std::int64_t rowid, std::optional<double> score) {
      ++rows_seen;
      last_seen = rowid;
      const std::int64_t file = file_of(rowid);
      if (!library.holds(file)) return;
      if (documents.empty() || documents.back().file_id != file) {
        documents.emplace_back();
        documents.back().file_id = file;
      }
      document_hits& hits = documents.back();
      ++hits.count;
      ++results.total_pages;
      hits.pages.push_back({rowid, score.value_or(0), score.has_value()});
      if (score && (!hits.scored || *score > hits.best)) hits.best = *score;
      hits.scored = hits.scored || score.has_value();
    };
    {
      auto query = conn.prepare(scored_rows);
      query.bind(1, expression)
          .bind(2, static_cast<std::int64_t>(results.query.positive_count()))
          .bind(3, first_row)
          .bind(4, last_row)
          .bind(5, static_cast<std::int64_t>(request.scored_pages_limit));
      while (query.step())
        take(query.column_int64(0), query.column_is_null(1)
                                        ? std::optional<double>()
                                        : std::optional<double>(query.column_double(1)));
    }
    std::int64_t scored = rows_seen;
    results.fully_ranked = true;
    if (scored == static_cast<std::int64_t>(request.scored_pages_limit) && last_seen < last_row) {
      // Counted only, up to the bound, and on as long as the documents asked for are not all
      // there yet.
      auto query = conn.prepare(counted_rows);
      query.bind(1, expression).bind(2, last_seen + 1).bind(3, last_row);
      while (query.step()) {
        results.fully_ranked = false;
        take(query.column_int64(0), std::nullopt);
        if (rows_seen >= request.counted_pages_limit &&
            static_cast<std::int64_t>(documents.size()) > offset + limit) {
          results.exact_totals = false;
          break;
        }
      }
    }
    // The last document may have more pages past the bound: it is dropped from the answer's
    // documents when the count stopped early, so that every document shown has its true count.
    if (!results.exact_totals) {
      results.total_pages -= documents.back().count;
      documents.pop_back();
    }
    results.total_documents = static_cast<std::int64_t>(documents.size());
    lower_filler_pages(conn, documents);

    // Documents by their best page; those without a scored page after them, in library order.
    std::stable_sort(documents.begin(), documents.end(),
                     [](const document_hits& a, const document_hits& b) {
                       if (a.scored != b.scored) return a.scored;
                       return a.scored && a.best > b.best;
                     });
    if (offset >= static_cast<std::int64_t>(documents.size())) return results;
    const auto first = documents.begin() + offset;
    const auto last =
        documents.begin() + std::min<std::int64_t>(offset + limit, std::ssize(documents));

    auto names = conn.prepare(file_names);
    auto snippet = conn.prepare(snippet_of_row);
    for (auto it = first; it != last; ++it) {
      found_document document;
      names.bind(1, it->file_id);
      if (names.step()) {
        document.path = names.column_text(0);
        document.name = names.column_text(1);
      }
      names.reset();
      document.folder = folder_label(document.path);
      document.page_count = it->count;
      std::sort(it->pages.begin(), it->pages.end(), ranks_before);
      const std::size_t shown =
          request.path ? it->pages.size() : std::min(it->pages.size(), find_pages_per_document);
      for (std::size_t i = 0; i < shown; ++i) {
        found_page page;
        page.page = page_of(it->pages[i].rowid);
        snippet.bind(1, expression).bind(2, it->pages[i].rowid);
        page.snippet_parts = split_snippet(snippet.step() ? snippet.column_text(0) : "");
        snippet.reset();
        document.pages.push_back(std::move(page));
      }
      results.documents.push_back(std::move(document));
    }
  } catch (const std::exception&) {
    find_results empty;
    empty.query = std::move(results.query);
    return empty;
  }
  return results;
}

}  // namespace velmora::indexing

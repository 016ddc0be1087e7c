#include "indexing/ranked_search.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "db/database.hpp"
#include "indexing/page_indexer.hpp"
#include "indexing/page_words.hpp"
#include "indexing/spelling.hpp"
#include "text/base_forms.hpp"
#include "text/filler.hpp"
#include "text/text_rules.hpp"
#include "text/utf8.hpp"
#include "words/tokenizer.hpp"

namespace velmora::indexing {

namespace {

// The first matching rows in rowid order, scored: find_rank(page_words, P, R, W), P being the
// number of phrases that must be there (they come first in the expression), R their roles and W
// the weight of a word's other forms (see find_rank). Then the rest, only counted.
constexpr std::string_view scored_rows =
    "SELECT rowid, find_rank(page_words, ?2, ?6, ?7) FROM page_words WHERE page_words MATCH ?1 "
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
// The roles of the phrases that must be there, one letter each: a term, or the phrase of the
// next term's word as typed.
constexpr char term_role = 'w';
constexpr char typed_role = 't';
// Rows counted for a phrase's inverse document frequency. Phrases on more pages than this are
// all equally common for the score, and counting them all would cost as much as the search.
constexpr int idf_count_limit = 20'000;

// ---------------------------------------------------------------------------------------------
// The rank function.

struct rank_state {
  // For each phrase that must be there.
  std::vector<double> idf;
  // For each term: its phrase, and the phrase of its word as typed (-1 when it has none).
  std::vector<int> term_phrase;
  std::vector<int> typed_phrase;
  double average_length = 1;
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* counter) {
  return ++*static_cast<int*>(counter) >= idf_count_limit ? SQLITE_DONE : SQLITE_OK;
}

rank_state* new_rank_state(const Fts5ExtensionApi* api, Fts5Context* fts, int positives,
                           std::string_view roles) {
  auto state = std::make_unique<rank_state>();
  int typed = -1;
  for (int phrase = 0; phrase < positives; ++phrase) {
    const std::size_t at = static_cast<std::size_t>(phrase);
    if (at < roles.size() && roles[at] == typed_role && phrase + 1 < positives) {
      typed = phrase;
      continue;
    }
    state->term_phrase.push_back(phrase);
    state->typed_phrase.push_back(typed);
    typed = -1;
  }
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

// bm25's weight of a phrase that comes `f` times on a page of the given length norm.
double term_frequency_weight(double f, double norm) { return f * (bm25_k1 + 1) / (f + norm); }

void find_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
               sqlite3_value** argv) {
  try {
    const int phrases = api->xPhraseCount(fts);
    const int positives =
        std::clamp(argc > 0 ? sqlite3_value_int(argv[0]) : phrases, 1, std::max(1, phrases));
    const auto* roles_text = argc > 1 ? sqlite3_value_text(argv[1]) : nullptr;
    const std::string_view roles =
        roles_text ? std::string_view(reinterpret_cast<const char*>(roles_text)) : "";
    const double expansion_weight =
        argc > 2 ? sqlite3_value_double(argv[2]) : find_expansion_weight;
    auto* state = static_cast<rank_state*>(api->xGetAuxdata(fts, 0));
    if (state == nullptr) state = new_rank_state(api, fts, std::min(positives, phrases), roles);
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
    const std::size_t terms = state->term_phrase.size();
    // The term of each phrase that is a term's, for the nearness of the terms.
    std::vector<int> term_of(state->idf.size(), -1);
    for (std::size_t t = 0; t < terms; ++t)
      term_of[static_cast<std::size_t>(state->term_phrase[t])] = static_cast<int>(t);
    std::vector<int> frequency(state->idf.size(), 0);
    std::vector<instance> found;
    for (int i = 0; i < count; ++i) {
      int phrase = 0, column = 0, offset = 0;
      if (api->xInst(fts, i, &phrase, &column, &offset) != SQLITE_OK) continue;
      if (phrase < 0 || phrase >= static_cast<int>(state->idf.size())) continue;
      ++frequency[static_cast<std::size_t>(phrase)];
      if (const int term = term_of[static_cast<std::size_t>(phrase)]; term >= 0)
        found.push_back({offset, term});
    }
    double score = 0;
    const double norm = bm25_k1 * (1 - bm25_b + bm25_b * length / state->average_length);
    for (std::size_t t = 0; t < terms; ++t) {
      const auto all = static_cast<std::size_t>(state->term_phrase[t]);
      const double f = frequency[all];
      if (state->typed_phrase[t] < 0) {
        score += state->idf[all] * term_frequency_weight(f, norm);
        continue;
      }
      // The word as typed is also one of its forms: the other forms are the rest.
      const auto typed = static_cast<std::size_t>(state->typed_phrase[t]);
      const double as_typed = std::min<double>(frequency[typed], f);
      score += state->idf[typed] * term_frequency_weight(as_typed, norm) +
               expansion_weight * state->idf[all] * term_frequency_weight(f - as_typed, norm);
    }
    if (terms > 1) {
      std::vector<int> sizes;
      for (std::size_t t = 0; t < terms; ++t)
        sizes.push_back(std::max(1, api->xPhraseSize(fts, state->term_phrase[t])));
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

// How a document ranks by its fields: 0 when its name or title holds every word, 1 when another
// field does or its fields do together, 2 when only its pages do.
constexpr int name_or_title_tier = 0;
constexpr int fields_tier = 1;
constexpr int pages_tier = 2;

struct document_hits {
  std::int64_t file_id = 0;
  std::int64_t count = 0;
  bool scored = false;
  double best = 0;
  std::vector<scored_page> pages;  // scored pages first, then the others in page order
  // How its fields hold the words (ranked_search.hpp): a tier of the ranking, and the share of
  // the best field's words that the search's words make up.
  int tier = pages_tier;
  double share = 0;
  const field_match* fields = nullptr;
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

// How the page index is asked for each term.
struct term_searches {
  // The mark of each term (words/tokenizer.hpp): a word only the ways the index holds it,
  // since a search both ways merges two lists of places for every page.
  std::vector<char> marks;
  // Whether the term is asked for as typed first (find_query::expression).
  std::vector<bool> typed_first;
  // The roles of the phrases that must be there, for find_rank.
  std::string roles;
};

// How each term is looked for. Nothing when a term that must be there is not in the index at
// all: then no page can match. A single word is also looked for as typed where the index holds
// it so and holds other forms of it too.
std::optional<term_searches> plan_searches(db::connection& conn, const find_query& query) {
  term_searches plan;
  auto probe = conn.prepare(any_row);
  const auto held = [&](const std::string& fts5) {
    probe.bind(1, fts5);
    const bool found = probe.step();
    probe.reset();
    return found;
  };
  for (const find_term& term : query.terms) {
    char mark = words::word_search_mark;
    bool typed_first = false;
    const std::vector<words::word> typed = words::words_of(term.text);
    if (!term.excluded && !term.phrase && typed.size() == 1) {
      const bool as_written = held(find_query::fts5_string(term, words::key_as_written_mark));
      const bool forms = held(find_query::fts5_string(term, words::key_forms_mark));
      if (!as_written && !forms) return std::nullopt;
      if (!forms) mark = words::key_as_written_mark;
      if (!as_written) mark = words::key_forms_mark;
      // Only the word as typed can be found: nothing to put first.
      const bool only_itself = mark == words::key_as_written_mark &&
                               text::search_key(typed[0].folded) == typed[0].folded;
      typed_first = !only_itself && held(find_query::fts5_string({term.text, true, false}));
    }
    plan.marks.push_back(mark);
    plan.typed_first.push_back(typed_first);
    if (!term.excluded) {
      if (typed_first && !term.phrase) plan.roles += typed_role;
      plan.roles += term_role;
    }
  }
  return plan;
}

// The field whose text a found document shows for it: the file name for the name, the first
// value of any other (the folder names, the title as the document information gives it).
std::string shown_text(const document_fields& fields, document_field field,
                       const std::string& filename) {
  if (field == document_field::name) return filename;
  const std::string& text = field_text(fields, field);
  return text.substr(0, std::min(text.find('\n'), text.size()));
}

// The tier of a document whose fields hold the words as typed.
int tier_of(const field_match& match) {
  for (const document_field field : match.whole_fields)
    if (field == document_field::name || field == document_field::title) return name_or_title_tier;
  return fields_tier;
}

// The query whose words a document's fields must hold as typed to rank by them: each word as
// written, a Hebrew word also behind its prefix letters (which make no other word of it, as an
// English ending can: "controlling" is not "control").
find_query as_typed(const find_query& query) {
  find_query typed = query;
  for (find_term& term : typed.terms) {
    const std::vector<words::word> found = words::words_of(term.text);
    const bool hebrew = found.size() == 1 && !text::decode_utf8_lenient(found[0].folded).empty() &&
                        text::decode_utf8_lenient(found[0].folded).front() >= 0x05D0 &&
                        text::decode_utf8_lenient(found[0].folded).front() <= 0x05EA;
    if (!hebrew) term.phrase = true;
  }
  return typed;
}

}  // namespace

find_results find(const std::filesystem::path& db_path, const find_request& request) {
  find_results results;
  results.query = parse_find_query(request.q);
  if (!results.query.has_positive_terms()) return results;
  db::connection conn(db_path);
  try {
    if (!prepare_page_words(conn) || !has_page_words(conn)) return results;
    register_find_rank(conn);
    const auto searches = plan_searches(conn, results.query);

    // One document's rows, or all of them.
    std::int64_t first_row = 0, last_row = INT64_MAX;
    if (request.path) {
      auto query = conn.prepare(file_by_path);
      query.bind(1, *request.path);
      if (!query.step()) return results;
      first_row = page_rowid(query.column_int64(0), 0);
      last_row = page_rowid(query.column_int64(0), max_stored_page);
    }
    const std::int64_t limit = std::clamp(request.limit, std::int64_t{1}, find_max_limit);
    const std::int64_t offset = std::max<std::int64_t>(0, request.offset);
    const std::string expression =
        searches ? results.query.expression(&searches->marks, &searches->typed_first) : "";
    const auto positive_phrases = static_cast<std::int64_t>(searches ? searches->roles.size() : 0);
    const std::string roles = searches ? searches->roles : "";

    // Every matching page of a library file, grouped by file in library order: rows come in
    // rowid order, and so in file order.
    std::vector<document_hits> documents;
    std::int64_t rows_seen = 0, last_seen = first_row - 1;
    const auto add_row = [&](document_hits& hits, std::int64_t rowid, std::optional<double> score) {
      ++hits.count;
      ++results.total_pages;
      hits.pages.push_back({rowid, score.value_or(0), score.has_value()});
      if (score && (!hits.scored || *score > hits.best)) hits.best = *score;
      hits.scored = hits.scored || score.has_value();
    };
    library_membership library(conn);
    const auto take = [&](std::int64_t rowid, std::optional<double> score) {
      ++rows_seen;
      last_seen = rowid;
      const std::int64_t file = file_of(rowid);
      if (!library.holds(file)) return;
      if (documents.empty() || documents.back().file_id != file) {
        documents.emplace_back();
        documents.back().file_id = file;
      }
      add_row(documents.back(), rowid, score);
    };
    const auto score_of = [](const db::statement& query) {
      return query.column_is_null(1) ? std::optional<double>()
                                     : std::optional<double>(query.column_double(1));
    };
    if (searches) {
      auto query = conn.prepare(scored_rows);
      query.bind(1, expression)
          .bind(2, positive_phrases)
          .bind(3, first_row)
          .bind(4, last_row)
          .bind(5, static_cast<std::int64_t>(request.scored_pages_limit))
          .bind(6, roles)
          .bind(7, request.expansion_weight);
      while (query.step()) take(query.column_int64(0), score_of(query));
    }
    std::int64_t scored = rows_seen;
    results.fully_ranked = true;
    if (searches && scored == static_cast<std::int64_t>(request.scored_pages_limit) &&
        last_seen < last_row) {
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
    const bool every_page_seen = results.fully_ranked && results.exact_totals;

    // Documents found by their fields, with their pages where the words are on some. Where the
    // pages were not all seen, a document's own pages are looked for.
    // Fields that hold the words only in other forms rank a document among those found by
    // their pages.
    std::vector<field_match> by_fields, as_typed_by_fields;
    if (!request.path) {
      const auto positives = static_cast<int>(results.query.positive_count());
      by_fields = match_document_fields(conn, results.query.expression(), positives,
                                        results.query.positive_count());
      as_typed_by_fields = match_document_fields(conn, as_typed(results.query).expression(),
                                                 positives, results.query.positive_count());
    }
    std::size_t next_typed = 0;
    {
      library_membership field_library(conn);
      const std::size_t found_by_pages = documents.size();
      for (field_match& match : by_fields) {
        if (!field_library.holds(match.file_id)) continue;
        const auto end = documents.begin() + static_cast<std::ptrdiff_t>(found_by_pages);
        auto it = std::lower_bound(
            documents.begin(), end, match.file_id,
            [](const document_hits& d, std::int64_t id) { return d.file_id < id; });
        document_hits* hits = nullptr;
        if (it != end && it->file_id == match.file_id) {
          hits = &*it;
        } else {
          hits = &documents.emplace_back();
          hits->file_id = match.file_id;
          if (searches && !every_page_seen) {
            auto query = conn.prepare(scored_rows);
            query.bind(1, expression)
                .bind(2, positive_phrases)
                .bind(3, page_rowid(match.file_id, 0))
                .bind(4, page_rowid(match.file_id, max_stored_page))
                .bind(5, static_cast<std::int64_t>(request.scored_pages_limit))
                .bind(6, roles)
                .bind(7, request.expansion_weight);
            while (query.step()) add_row(*hits, query.column_int64(0), score_of(query));
          }
        }
        // Both lists come in file order, the second a part of the first.
        while (next_typed < as_typed_by_fields.size() &&
               as_typed_by_fields[next_typed].file_id < match.file_id)
          ++next_typed;
        const bool typed = next_typed < as_typed_by_fields.size() &&
                           as_typed_by_fields[next_typed].file_id == match.file_id;
        const field_match& ranked = typed ? as_typed_by_fields[next_typed] : match;
        hits->tier = typed ? tier_of(ranked) : pages_tier;
        hits->share = ranked.best_share;
        hits->fields = &ranked;
      }
    }
    std::sort(documents.begin(), documents.end(),
              [](const document_hits& a, const document_hits& b) { return a.file_id < b.file_id; });
    results.total_documents = static_cast<std::int64_t>(documents.size());
    lower_filler_pages(conn, documents);

    // Documents by their fields, then by their best page; those without a scored page after
    // them, in library order.
    std::stable_sort(documents.begin(), documents.end(),
                     [](const document_hits& a, const document_hits& b) {
                       if (a.tier != b.tier) return a.tier < b.tier;
                       if (a.tier != pages_tier && a.share != b.share) return a.share > b.share;
                       if (a.scored != b.scored) return a.scored;
                       return a.scored && a.best > b.best;
                     });
    if (offset < static_cast<std::int64_t>(documents.size())) {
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
        document.folder = text::folder_label(document.path);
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
        if (it->fields) {
          const std::vector<document_field>& fields =
              it->fields->whole_fields.empty() ? it->fields->some_fields : it->fields->whole_fields;
          for (const document_field field : fields)
            document.matched.push_back(
                {field, shown_text(it->fields->fields, field, document.name)});
        }
        results.documents.push_back(std::move(document));
      }
    }
    // A document whose fields hold the words as typed is what was looked for, however few.
    if (!request.path && results.total_documents < few_documents && as_typed_by_fields.empty())
      results.did_you_mean = suggest_query(conn, results.query);
  } catch (const std::exception& e) {
    find_results failed;
    failed.query = std::move(results.query);
    failed.failure = e.what();
    return failed;
  }
  return results;
}

}  // namespace velmora::indexing

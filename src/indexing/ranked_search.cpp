#include "indexing/ranked_search.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "db/database.hpp"
#include "indexing/document_reading.hpp"
#include "indexing/page_words.hpp"
#include "indexing/spelling.hpp"
#include "text/base_forms.hpp"
#include "text/filler.hpp"
#include "text/text_rules.hpp"
#include "text/utf8.hpp"
#include "words/find_rank.hpp"
#include "words/tokenizer.hpp"

namespace velmora::indexing {

namespace {

// The first matching rows in rowid order, scored: find_rank(page_words, P, R, W), P being the
// number of phrases that must be there (they come first in the expression), R their roles and W
// the weight of a word's other forms (words/find_rank.hpp). Then the rest, only counted.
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

// ---------------------------------------------------------------------------------------------
// The documents found and their pages.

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

// ---------------------------------------------------------------------------------------------
// How each term is looked for.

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
    char mark = words::forms_mark;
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
      if (typed_first && !term.phrase) plan.roles += words::typed_role;
      plan.roles += words::term_role;
    }
  }
  return plan;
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

// ---------------------------------------------------------------------------------------------
// The search as the page index is asked it.

// What the statements over the page index are given: the expression, and where the search
// reads.
struct page_search {
  // Nothing when a term that must be there is not in the index: then no page can match.
  std::optional<term_searches> plan;
  std::string expression;
  // The rows read: one document's, or every row.
  std::int64_t first_row = 0;
  std::int64_t last_row = INT64_MAX;
};

// How `query` is put to the page index. Nothing when `request.path` names no library file.
// Throws db::db_error.
std::optional<page_search> plan_page_search(db::connection& conn, const find_query& query,
                                            const find_request& request) {
  page_search search;
  search.plan = plan_searches(conn, query);
  if (request.path) {
    auto file = conn.prepare(file_by_path);
    file.bind(1, *request.path);
    if (!file.step()) return std::nullopt;
    search.first_row = page_rowid(file.column_int64(0), 0);
    search.last_row = page_rowid(file.column_int64(0), max_stored_page);
  }
  if (search.plan)
    search.expression = query.expression(&search.plan->marks, &search.plan->typed_first);
  return search;
}

// The statement that scores the first matching rows of [first, last], bound and ready to step;
// only for a search with a plan.
db::statement scored_rows_of(db::connection& conn, const page_search& search,
                             const find_request& request, std::int64_t first, std::int64_t last) {
  auto query = conn.prepare(scored_rows);
  query.bind(1, search.expression)
      .bind(2, static_cast<std::int64_t>(search.plan->roles.size()))
      .bind(3, first)
      .bind(4, last)
      .bind(5, static_cast<std::int64_t>(request.scored_pages_limit))
      .bind(6, search.plan->roles)
      .bind(7, request.expansion_weight);
  return query;
}

std::optional<double> score_of(const db::statement& query) {
  return query.column_is_null(1) ? std::optional<double>()
                                 : std::optional<double>(query.column_double(1));
}

// ---------------------------------------------------------------------------------------------
// Collect: every document that the search finds, with its matching pages and its fields.

struct collected {
  // In library order. Their `fields` point into the two lists below, which moving this record
  // leaves where they are.
  std::vector<document_hits> documents;
  // Every matching page counted, of the documents above.
  std::int64_t total_pages = 0;
  bool fully_ranked = true;
  bool exact_totals = true;
  // The documents whose fields hold the words, and among them those whose fields hold the words
  // as typed; both in file order.
  std::vector<field_match> by_fields;
  std::vector<field_match> as_typed_by_fields;
};

void add_page(collected& found, document_hits& hits, std::int64_t rowid,
              std::optional<double> score) {
  ++hits.count;
  ++found.total_pages;
  hits.pages.push_back({rowid, score.value_or(0), score.has_value()});
  if (score && (!hits.scored || *score > hits.best)) hits.best = *score;
  hits.scored = hits.scored || score.has_value();
}

// Every matching page of a library file, grouped by file in library order: rows come in rowid
// order, and so in file order. The first `scored_pages_limit` rows are scored; the rest are
// counted, up to `counted_pages_limit` rows, and on as long as fewer than `documents_asked`
// documents are there. When the count stops early, the last document, which may have more pages
// past the bound, is left out, so that every document kept has its true count.
void collect_pages(db::connection& conn, const page_search& search, const find_request& request,
                   std::int64_t documents_asked, collected& found) {
  if (!search.plan) return;
  std::vector<document_hits>& documents = found.documents;
  std::int64_t rows_seen = 0, last_seen = search.first_row - 1;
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
    add_page(found, documents.back(), rowid, score);
  };
  {
    auto query = scored_rows_of(conn, search, request, search.first_row, search.last_row);
    while (query.step()) take(query.column_int64(0), score_of(query));
  }
  if (rows_seen < static_cast<std::int64_t>(request.scored_pages_limit) ||
      last_seen >= search.last_row)
    return;
  auto query = conn.prepare(counted_rows);
  query.bind(1, search.expression).bind(2, last_seen + 1).bind(3, search.last_row);
  while (query.step()) {
    found.fully_ranked = false;
    take(query.column_int64(0), std::nullopt);
    if (rows_seen >= request.counted_pages_limit &&
        static_cast<std::int64_t>(documents.size()) > documents_asked) {
      found.exact_totals = false;
      break;
    }
  }
  if (!found.exact_totals) {
    found.total_pages -= documents.back().count;
    documents.pop_back();
  }
}

// The tier of a document whose fields hold the words as typed.
int tier_of(const field_match& match) {
  for (const document_field field : match.whole_fields)
    if (field == document_field::name || field == document_field::title) return name_or_title_tier;
  return fields_tier;
}

// Documents found by their fields, over the whole library only: each joins its hits, or is added
// with its own matching pages when the pages were not all seen. Fields that hold the words as
// typed rank a document by them; fields that hold them only in other forms rank it among those
// found by their pages.
void collect_fields(db::connection& conn, const find_query& query, const page_search& search,
                    const find_request& request, collected& found) {
  if (request.path) return;
  const auto positives = static_cast<int>(query.positive_count());
  found.by_fields =
      match_document_fields(conn, query.expression(), positives, query.positive_count());
  found.as_typed_by_fields =
      match_document_fields(conn, as_typed(query).expression(), positives, query.positive_count());
  const bool every_page_seen = found.fully_ranked && found.exact_totals;
  std::vector<document_hits>& documents = found.documents;
  library_membership library(conn);
  const std::size_t found_by_pages = documents.size();
  std::size_t next_typed = 0;
  for (const field_match& match : found.by_fields) {
    if (!library.holds(match.file_id)) continue;
    const auto end = documents.begin() + static_cast<std::ptrdiff_t>(found_by_pages);
    auto it =
        std::lower_bound(documents.begin(), end, match.file_id,
                         [](const document_hits& d, std::int64_t id) { return d.file_id < id; });
    document_hits* hits = nullptr;
    if (it != end && it->file_id == match.file_id) {
      hits = &*it;
    } else {
      hits = &documents.emplace_back();
      hits->file_id = match.file_id;
      if (search.plan && !every_page_seen) {
        auto rows = scored_rows_of(conn, search, request, page_rowid(match.file_id, 0),
                                   page_rowid(match.file_id, max_stored_page));
        while (rows.step()) add_page(found, *hits, rows.column_int64(0), score_of(rows));
      }
    }
    // Both lists come in file order, the second a part of the first.
    while (next_typed < found.as_typed_by_fields.size() &&
           found.as_typed_by_fields[next_typed].file_id < match.file_id)
      ++next_typed;
    const bool typed = next_typed < found.as_typed_by_fields.size() &&
                       found.as_typed_by_fields[next_typed].file_id == match.file_id;
    const field_match& ranked = typed ? found.as_typed_by_fields[next_typed] : match;
    hits->tier = typed ? tier_of(ranked) : pages_tier;
    hits->share = ranked.best_share;
    hits->fields = &ranked;
  }
}

// Every document that the search finds, in library order, with its matching pages (scored as
// far as the request's bounds go) and how its fields hold the words. `documents_asked` is how
// many documents the answer needs at least. Throws db::db_error.
collected collect(db::connection& conn, const find_query& query, const page_search& search,
                  const find_request& request, std::int64_t documents_asked) {
  collected found;
  collect_pages(conn, search, request, documents_asked, found);
  collect_fields(conn, query, search, request, found);
  std::sort(found.documents.begin(), found.documents.end(),
            [](const document_hits& a, const document_hits& b) { return a.file_id < b.file_id; });
  return found;
}

// ---------------------------------------------------------------------------------------------
// Rank: the order of the documents.

// Puts the documents in the order of the answer: those found by their fields first, by tier and
// share; then by their best page, pages made mostly of filler lowered first; those without a
// scored page last, in library order. Throws db::db_error.
void rank(db::connection& conn, std::vector<document_hits>& documents) {
  lower_filler_pages(conn, documents);
  std::stable_sort(documents.begin(), documents.end(),
                   [](const document_hits& a, const document_hits& b) {
                     if (a.tier != b.tier) return a.tier < b.tier;
                     if (a.tier != pages_tier && a.share != b.share) return a.share > b.share;
                     if (a.scored != b.scored) return a.scored;
                     return a.scored && a.best > b.best;
                   });
}

// ---------------------------------------------------------------------------------------------
// Shape: the documents as the answer gives them.

// The field whose text a found document shows for it: the file name for the name, the first
// value of any other (the folder names, the title as the document information gives it).
std::string shown_text(const document_fields& fields, document_field field,
                       const std::string& filename) {
  if (field == document_field::name) return filename;
  const std::string& text = field_text(fields, field);
  return text.substr(0, std::min(text.find('\n'), text.size()));
}

// The ranked documents from `offset`, at most `limit` of them, with their names, their best
// pages (every matching page for one document's search) with snippets, and the fields that
// found them. Sorts each answered document's pages. Throws db::db_error.
std::vector<found_document> shape(db::connection& conn, std::vector<document_hits>& documents,
                                  const page_search& search, const find_request& request,
                                  std::int64_t offset, std::int64_t limit) {
  std::vector<found_document> answered;
  if (offset >= std::ssize(documents)) return answered;
  const auto first = documents.begin() + offset;
  const auto last = first + std::min(limit, std::ssize(documents) - offset);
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
      snippet.bind(1, search.expression).bind(2, it->pages[i].rowid);
      page.snippet_parts = split_snippet(snippet.step() ? snippet.column_text(0) : "");
      snippet.reset();
      document.pages.push_back(std::move(page));
    }
    if (it->fields) {
      const std::vector<document_field>& fields =
          it->fields->whole_fields.empty() ? it->fields->some_fields : it->fields->whole_fields;
      for (const document_field field : fields)
        document.matched.push_back({field, shown_text(it->fields->fields, field, document.name)});
    }
    answered.push_back(std::move(document));
  }
  return answered;
}

}  // namespace

find_results find(const std::filesystem::path& db_path, const find_request& request) {
  find_results results;
  results.query = parse_find_query(request.q);
  if (!results.query.has_positive_terms()) return results;
  db::connection conn(db_path);
  try {
    if (!prepare_page_words(conn) || !has_page_words(conn)) return results;
    words::register_find_rank(conn.extension_handle());
    const std::optional<page_search> search = plan_page_search(conn, results.query, request);
    if (!search) return results;
    const std::int64_t limit = std::clamp(request.limit, std::int64_t{1}, find_max_limit);
    const std::int64_t offset = std::max<std::int64_t>(0, request.offset);
    // An offset past any count asks for no document: the sum saturates rather than overflow.
    const std::int64_t documents_asked = offset > INT64_MAX - limit ? INT64_MAX : offset + limit;

    collected found = collect(conn, results.query, *search, request, documents_asked);
    results.total_pages = found.total_pages;
    results.total_documents = std::ssize(found.documents);
    results.fully_ranked = found.fully_ranked;
    results.exact_totals = found.exact_totals;
    rank(conn, found.documents);
    results.documents = shape(conn, found.documents, *search, request, offset, limit);
    // A document whose fields hold the words as typed is what was looked for, however few.
    if (!request.path && results.total_documents < few_documents &&
        found.as_typed_by_fields.empty())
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

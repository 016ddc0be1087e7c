#include "words/find_rank.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "words/tokenizer.hpp"

namespace velmora::words {

namespace {

// bm25's constants, as FTS5's own bm25 has them.
constexpr double bm25_k1 = 1.2;
constexpr double bm25_b = 0.75;
// A page whose words form a phrase scores twice what it would with the words far apart; each
// word between them takes some of that away.
constexpr double proximity_weight = 1.0;
// Rows counted for a phrase's inverse document frequency. Phrases on more pages than this are
// all equally common for the score, and counting them all would cost as much as the search.
constexpr int idf_count_limit = 20'000;

// What a statement's ranking reads once, before its first row: kept as the function's auxiliary
// data, which FTS5 deletes with the statement.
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

// The state of a statement's ranking, handed to FTS5 to keep. Nothing when FTS5 cannot tell
// the sizes and counts it needs.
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

// The function as FTS5 calls it for each row (find_rank.hpp). Nothing is thrown through
// SQLite's C frames: a failure fails the statement.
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

}  // namespace

void register_find_rank(sqlite3* db) {
  fts5_api* api = fts5_of(db);
  if (api->xCreateFunction(api, "find_rank", nullptr, find_rank, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot register find_rank");
}

}  // namespace velmora::words

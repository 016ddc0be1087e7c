#include "indexing/spelling.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "text/base_forms.hpp"
#include "text/text_rules.hpp"
#include "text/utf8.hpp"
#include "words/tokenizer.hpp"

namespace velmora::indexing {

namespace {

constexpr std::string_view page_rows =
    "SELECT count(*) FROM (SELECT rowid FROM page_words WHERE page_words MATCH ?1 LIMIT ?2)";
constexpr std::string_view field_rows =
    "SELECT count(*) FROM (SELECT rowid FROM document_fields WHERE document_fields MATCH ?1 "
    "LIMIT ?2)";
constexpr std::string_view find_tables =
    "SELECT name FROM sqlite_master WHERE type='table' AND name IN ('page_words', "
    "'document_fields')";

bool is_hebrew_letter(char32_t c) { return c >= 0x05D0 && c <= 0x05EA; }

bool starts_with_hebrew_letter(std::string_view word) {
  const std::u32string letters = text::decode_utf8_lenient(word.substr(0, 4));
  return !letters.empty() && is_hebrew_letter(letters.front());
}

// The letters an edit may bring into a word: the Basic Latin letters for a word of them and
// digits, the Hebrew ones for a Hebrew word, and otherwise the word's own.
std::u32string alphabet_of(const std::u32string& word) {
  const bool latin = std::all_of(word.begin(), word.end(), [](char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
  });
  if (latin) return U"abcdefghijklmnopqrstuvwxyz";
  if (std::any_of(word.begin(), word.end(), is_hebrew_letter)) {
    std::u32string letters;
    for (char32_t c = 0x05D0; c <= 0x05EA; ++c) letters += c;
    return letters;
  }
  std::u32string own(word);
  std::sort(own.begin(), own.end());
  own.erase(std::unique(own.begin(), own.end()), own.end());
  return own;
}

// Counts, bounded, of the pages and documents a word (or a word's FTS5 string) is found on.
class word_counts {
 public:
  explicit word_counts(db::connection& conn) {
    auto tables = conn.prepare(find_tables);
    while (tables.step()) {
      const std::string name = tables.column_text(0);
      if (name == "page_words") pages_.emplace(conn.prepare(page_rows));
      if (name == "document_fields") fields_.emplace(conn.prepare(field_rows));
    }
  }

  // Pages and documents that hold the FTS5 string `fts5`, each counted up to `limit`.
  std::int64_t count(const std::string& fts5, std::int64_t limit) {
    std::int64_t total = 0;
    for (auto* query : {pages_ ? &*pages_ : nullptr, fields_ ? &*fields_ : nullptr}) {
      if (!query) continue;
      query->bind(1, fts5).bind(2, limit);
      if (query->step()) total += query->column_int64(0);
      query->reset();
    }
    return total;
  }

  // The pages and documents that hold `word` in all its forms.
  std::int64_t of_word(const std::string& word, std::int64_t limit) {
    return count(find_query::fts5_string({word, false, false}), limit);
  }

  // The pages and documents that hold `word` itself: as written, a Hebrew word also behind
  // prefix letters.
  std::int64_t of_word_itself(const std::string& word, std::int64_t limit) {
    if (!starts_with_hebrew_letter(word))
      return count(find_query::fts5_string({word, true, false}), limit);
    return of_word(word, limit);
  }

  // How the library holds `word` itself: as written, or (a Hebrew word) only behind prefix
  // letters, which may also be a longer word's own first letters.
  enum class holding { none, behind_prefixes, as_written };
  holding holds(const std::string& word) {
    if (count(find_query::fts5_string({word, true, false}), 1) > 0) return holding::as_written;
    if (!starts_with_hebrew_letter(word)) return holding::none;
    const bool behind =
        count(find_query::fts5_string({word, false, false}, words::key_forms_mark), 1) > 0;
    return behind ? holding::behind_prefixes : holding::none;
  }

 private:
  std::optional<db::statement> pages_;
  std::optional<db::statement> fields_;
};

// The word of the library one edit away from `folded` on most pages, when it is on many more
// than `own`. Words as written come before those the library holds only behind prefix letters.
std::optional<std::string> nearest_word(word_counts& counts, const std::string& folded,
                                        std::int64_t own) {
  std::string best;
  std::int64_t best_count = 0;
  auto best_holding = word_counts::holding::none;
  for (const std::string& candidate : one_edit_away(folded)) {
    if (text::code_point_count(candidate) < shortest_corrected_word) continue;
    const auto holding = counts.holds(candidate);
    if (holding == word_counts::holding::none || holding < best_holding) continue;
    const std::int64_t found = counts.of_word_itself(candidate, counted_pages);
    if (holding > best_holding || found > best_count || (found == best_count && candidate < best)) {
      best = candidate;
      best_count = found;
      best_holding = holding;
    }
  }
  if (best_count < std::max(least_suggested_pages, more_common_factor * own)) return std::nullopt;
  return best;
}

// The term as it is typed in the query language.
std::string typed_form(const find_term& term, std::string_view text) {
  std::string typed = term.excluded ? "-" : "";
  if (term.phrase) typed += "\"" + std::string(text) + "\"";
  else typed += text;
  return typed;
}

}  // namespace

std::vector<std::string> one_edit_away(std::string_view folded) {
  const std::u32string word = text::decode_utf8_lenient(folded);
  const std::u32string letters = alphabet_of(word);
  std::set<std::u32string> edits;
  for (std::size_t i = 0; i < word.size(); ++i) {
    std::u32string left_out = word;
    left_out.erase(i, 1);
    edits.insert(std::move(left_out));
    if (i + 1 < word.size() && word[i] != word[i + 1]) {
      std::u32string swapped = word;
      std::swap(swapped[i], swapped[i + 1]);
      edits.insert(std::move(swapped));
    }
    for (char32_t c : letters) {
      if (c == word[i]) continue;
      std::u32string changed = word;
      changed[i] = c;
      edits.insert(std::move(changed));
    }
  }
  for (std::size_t i = 0; i <= word.size(); ++i) {
    for (char32_t c : letters) {
      std::u32string added = word;
      added.insert(added.begin() + static_cast<std::ptrdiff_t>(i), c);
      edits.insert(std::move(added));
    }
  }
  edits.erase(word);
  edits.erase(std::u32string());
  std::vector<std::string> found;
  found.reserve(edits.size());
  for (const std::u32string& edit : edits) found.push_back(text::encode_utf8(edit));
  return found;
}

std::optional<std::string> suggest_query(db::connection& conn, const find_query& query) {
  word_counts counts(conn);
  bool replaced = false;
  std::vector<std::string> typed;
  for (const find_term& term : query.terms) {
    std::string text = term.text;
    const std::vector<words::word> found = words::words_of(term.text);
    if (!term.excluded && !term.phrase && found.size() == 1 &&
        text::code_point_count(found[0].folded) >= shortest_corrected_word) {
      const std::string& folded = found[0].folded;
      const std::int64_t own = counts.of_word(folded, rare_word_pages + 1);
      if (own <= rare_word_pages) {
        std::optional<std::string> nearer = nearest_word(counts, folded, own);
        // A Hebrew word behind prefix letters is also tried without them.
        if (!nearer && starts_with_hebrew_letter(folded)) {
          for (const std::string& base : text::base_forms(folded)) {
            if (text::code_point_count(base) < shortest_corrected_word) break;
            // The word is right; another word is not there.
            if (counts.holds(base) != word_counts::holding::none) break;
            if ((nearer = nearest_word(counts, base, own))) break;
          }
        }
        if (nearer) {
          text = *nearer;
          replaced = true;
        }
      }
    }
    typed.push_back(typed_form(term, text));
  }
  if (!replaced) return std::nullopt;
  std::string line;
  for (const std::string& part : typed) {
    if (!line.empty()) line += ' ';
    line += part;
  }
  return line;
}

}  // namespace velmora::indexing

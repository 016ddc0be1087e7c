/*
 * Turns what the user typed into an FTS5 expression and a list of words to highlight.
 * parse_find_query cuts the line into terms, and add_term keeps those that hold a word. From the
 * kept terms, expression builds the index query, quoting each through fts5_string, while
 * highlight_terms gathers the words of the positive ones.
 */
#include "indexing/find_query.hpp"

#include <algorithm>

#include "text/base_forms.hpp"
#include "text/text_rules.hpp"
#include "words/term_finder.hpp"
#include "words/tokenizer.hpp"

namespace velmora::indexing {

namespace {

void add_term(find_query& query, std::string_view text, bool phrase, bool excluded) {
  if (query.terms.size() >= max_find_terms) return;
  std::string typed = text::trim_whitespace(text);
  // A lone minus or an empty pair of quotes ends here, so the parser need not test for them.
  if (words::words_of(typed).empty()) return;
  query.terms.push_back({std::move(typed), phrase, excluded});
}

}  // namespace

// Control characters (which separate words anyway, and some of which are the tokenizer's marks)
// become spaces, double quotes are doubled.
std::string find_query::fts5_string(const find_term& term, char mark) {
  std::string quoted = "\"";
  // Added outside the loop below, which would turn a control character into a space.
  if (!term.phrase) quoted += mark;
  for (char c : term.text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      quoted += ' ';
      continue;
    }
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool find_query::has_positive_terms() const { return positive_count() > 0; }

std::size_t find_query::positive_count() const {
  std::size_t count = 0;
  for (const find_term& term : terms)
    if (!term.excluded) ++count;
  return count;
}

// Both vectors are indexed by position in terms, excluded terms included, so each must be at least
// as long as terms.
std::string find_query::expression(const std::vector<char>* word_marks,
                                   const std::vector<bool>* typed_first) const {
  std::string positive;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const find_term& term = terms[i];
    if (term.excluded) continue;
    if (!positive.empty()) positive += " AND ";
    const std::string searched =
        fts5_string(term, word_marks ? (*word_marks)[i] : words::forms_mark);
    // FTS5 binds AND tighter than OR, so the pair needs its own parentheses.
    if (typed_first && (*typed_first)[i] && !term.phrase)
      positive += "(" + fts5_string({term.text, true, false}) + " OR " + searched + ")";
    else positive += searched;
  }
  // NOT needs a left operand in FTS5, so exclusions alone give no expression. Typed cat -dog bird
  // gives ("cat" AND "bird") NOT "dog", with the mark inside each opening quote.
  if (positive.empty()) return {};
  std::string expression = "(" + positive + ")";
  for (const find_term& term : terms)
    if (term.excluded) expression += " NOT " + fts5_string(term);
  return expression;
}

std::vector<words::search_term> find_query::highlight_terms() const {
  std::vector<words::search_term> found;
  for (const find_term& term : terms) {
    if (term.excluded) continue;
    words::search_term& wanted = found.emplace_back();
    wanted.as_written = term.phrase;
    for (const words::word& w : words::words_of(term.text))
      wanted.words.push_back(term.phrase ? w.folded : text::search_key(w.folded));
  }
  return found;
}

find_query parse_find_query(std::string_view text) {
  // Every run of whitespace is one space now, and none stands at either end.
  const std::string line = text::collapse_whitespace(text);
  find_query query;
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    bool excluded = false;
    // A minus before a space or at the line's end stays text.
    if (line[at] == '-' && at + 1 < line.size() && line[at + 1] != ' ') {
      excluded = true;
      ++at;
    }
    if (line[at] == '"') {
      const std::size_t close = line.find('"', at + 1);
      const std::size_t end = close == std::string::npos ? line.size() : close;
      add_term(query, std::string_view(line).substr(at + 1, end - at - 1), true, excluded);
      at = close == std::string::npos ? line.size() : close + 1;
    } else {
      // For the last word find returns npos, which min cuts to the line's length.
      const std::size_t end = std::min(line.find(' ', at), line.size());
      add_term(query, std::string_view(line).substr(at, end - at), false, excluded);
      at = end;
    }
  }
  return query;
}

}  // namespace velmora::indexing

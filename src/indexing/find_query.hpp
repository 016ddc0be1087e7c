#pragma once
// The small query language of the word-forms search, as search-engine users know it:
//   - words, separated by whitespace: a page must hold all of them, in any order, each in any of
//     its forms (words/tokenizer.hpp);
//   - "quoted text": an exact phrase, its words next to each other and as written (letter case,
//     diacritics and points aside); a quote with no closing quote runs to the end;
//   - a leading minus: the word or phrase that follows must not be on the page.
// Anything else is text: a quote or a minus inside a word, the words AND, OR, NOT and NEAR,
// parentheses, asterisks, colons. Whatever the user types, the query is a valid FTS5 expression
// in which nothing acts as an operator but what these rules make.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "words/term_finder.hpp"
#include "words/tokenizer.hpp"

namespace velmora::indexing {

// Terms past this many are left out: each costs the search a look into the index, and no one
// types so many.
constexpr std::size_t max_find_terms = 64;

struct find_term {
  // As typed, without its quotes and its minus.
  std::string text;
  bool phrase = false;
  bool excluded = false;
  bool operator==(const find_term&) const = default;
};

struct find_query {
  // In typed order, at most max_find_terms. Terms without a word (punctuation alone) are left
  // out.
  std::vector<find_term> terms;

  // True when some term is not excluded: only then is there something to find.
  bool has_positive_terms() const;
  std::size_t positive_count() const;

  // The FTS5 expression for the word-forms index: the terms that must be there first, in typed
  // order, then those that must not. FTS5 numbers its phrases in that order, one per term.
  // Empty when there is nothing to find. `word_marks`, when given, holds for each term the mark
  // (words/tokenizer.hpp) that a word term is searched with; words::forms_mark
  // otherwise. Where `typed_first` holds true for a term, the term is the phrase of its words as
  // typed OR the term itself (which finds the same pages), so that the phrase before it tells
  // which pages hold the word as typed; such a term is two phrases.
  std::string expression(const std::vector<char>* word_marks = nullptr,
                         const std::vector<bool>* typed_first = nullptr) const;

  // The FTS5 string that searches one term, with `mark` for a word term.
  static std::string fts5_string(const find_term& term, char mark = words::forms_mark);

  // The terms that must be there, as the highlight of a page looks for them.
  std::vector<words::search_term> highlight_terms() const;
};

find_query parse_find_query(std::string_view text);

}  // namespace velmora::indexing

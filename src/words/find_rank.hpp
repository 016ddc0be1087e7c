#pragma once
// The FTS5 auxiliary function "find_rank" of the word-forms index (tokenizer.hpp): how well a
// page answers a search, as the ranked search orders pages.
//
//   find_rank(page_words, P, R, W)
//
// P is the number of phrases that must be there (the expression gives them first), R their
// roles, one letter each (`term_role`, `typed_role`), and W what a word's other forms weigh next
// to the word as typed. A phrase of role `typed_role` is the word as typed of the term that
// follows it: that term counts the pages' instances of the word as typed in full and the rest of
// its instances at W. Without P every phrase must be there, without R every phrase is a term,
// and without W the weight is `find_expansion_weight`.
//
// The score is bm25's over the terms, FTS5's own constants (rarer terms weigh more, a term that
// comes often in a short page more), raised when the terms stand close together, most when they
// form a phrase. Higher is better. When FTS5 cannot tell what the score needs, the statement
// fails with "cannot rank".

struct sqlite3;

namespace velmora::words {

// The roles of the phrases that must be there: a term, or the phrase of the next term's word as
// typed.
constexpr char term_role = 'w';
constexpr char typed_role = 't';

// What a word's other forms weigh in a page's score next to the word as typed, each counted
// with its own rarity: a page that says "quits" once ranks above one that says "quite" many
// times. Measured on 303 words of Debian's documentation PDFs whose stem a word on five times as
// many pages shares (bench/find/known_item_bench): the first page holds the word as typed for
// 99.7 % at 0.1 and 0.3, 99.3 % at 0.5, 83.2 % at 1; 0.3 keeps most of what the other forms say
// of a page (a page that says "disc" three times and "discs" once stays above a table of
// contents that says "discs" once).
constexpr double find_expansion_weight = 0.3;

// Registers "find_rank" on a connection, before its first statement that calls it.
// Throws std::runtime_error when SQLite has no FTS5 or refuses the function.
void register_find_rank(sqlite3* db);

}  // namespace velmora::words

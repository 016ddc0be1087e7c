#pragma once
// Letter case folded away, so that a phrase is found whatever the case it is typed in, and the
// letters that the phrase search takes for one another as the index's word search does. The
// tables are generated from Unicode's character database (scripts/make-case-folding-table);
// `case_folding_unicode_version` names the version they were made from.

#include <string_view>

namespace velmora::text {

// Unicode's simple case folding (one code point for one, so that a folded text keeps the length
// and the offsets of its text): every cased script, Latin, Greek (with tonos too), Cyrillic,
// Armenian, Georgian, Cherokee, Glagolitic, Deseret, Osage and the others, the micro sign to mu,
// final sigma to sigma, long s to s, capital sharp s to sharp s. Capital I with dot above folds
// to a plain i, as the index folds it; dotless i stays. Every other character comes back
// unchanged; Hebrew and Arabic have no case.
char32_t fold_case(char32_t c);

// What fold_for_search gives for a character that a phrase search leaves out of words.
inline constexpr char32_t left_out_of_words = 0x110000;

// The character that a phrase search compares for `c`: fold_case(c), and for a letter written
// with one accent on a Basic Latin letter (é, Ä, ñ, ș, ǹ, ṃ, ...) that letter folded, as the
// index's words (SQLite's FTS5 tokenizer unicode61, which leaves accents out by default) take
// them. The 25 combining accents of those letters (U+0300, U+0301, ...) give
// `left_out_of_words`, as they are left out of the index's words. Letters with two accents (ǖ,
// ệ), Greek tonos and other marks stay. Hebrew and Arabic letters and marks come back unchanged.
char32_t fold_for_search(char32_t c);

// True for a character whose accent a phrase search leaves out (fold_for_search gives another
// character than fold_case): a letter with an accent on a Basic Latin letter, or the accent.
bool search_folds_accent(char32_t c);

// The Unicode version of the tables, such as "15.0.0".
extern const std::string_view case_folding_unicode_version;

}  // namespace velmora::text

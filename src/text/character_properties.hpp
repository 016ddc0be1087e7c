#pragma once
// Properties of characters that the text layer decides by, for every part that must agree with
// it: which characters are right-to-left letters, which are marks drawn on a letter, and which
// separate words in a phrase.

#include <string_view>

namespace velmora::text {

// True for the letters of right-to-left scripts (bidirectional class R or AL): Hebrew, Arabic,
// Syriac, Thaana, NKo and the others, and their presentation forms. Hebrew points and Arabic
// vowel marks are no letters (see is_nonspacing_mark).
bool is_rtl(char32_t c);

// True when some character of the UTF-8 text is right-to-left (is_rtl). Invalid bytes are
// passed over; only sequences that can encode a right-to-left character are decoded.
bool holds_rtl(std::string_view utf8);

// True for non-spacing and enclosing marks (bidirectional class NSM): Hebrew points and
// cantillation, Arabic harakat, Latin combining accents and the like. The layer keeps such a
// mark with the letter it is drawn on. Spacing combining marks (such as most Indic vowel signs)
// are not among them.
bool is_nonspacing_mark(char32_t c);

// True for the non-spacing marks of the right-to-left scripts, by their blocks: Hebrew points
// and cantillation, Arabic harakat, and the marks of Syriac, Thaana, NKo, Samaritan, Mandaic,
// their supplements and presentation forms.
bool is_right_to_left_mark(char32_t c);

// True when some character of the UTF-8 text is a right-to-left mark (is_right_to_left_mark),
// as in pointed Hebrew. Invalid bytes are passed over.
bool holds_right_to_left_mark(std::string_view utf8);

// True for the characters that separate words in a phrase: spaces, punctuation and symbols,
// including the punctuation of right-to-left scripts (maqaf, geresh, gershayim, sof pasuq, the
// Arabic comma, semicolon and question mark, ...). Letters, digits and marks make words.
bool is_word_separator(char32_t c);

}  // namespace velmora::text

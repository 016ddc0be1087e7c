#pragma once
// Unicode's bidirectional character classes (the Bidi_Class property), for every code point.
// The table is generated from Unicode's character database (scripts/make-bidi-class-table);
// `bidi_class_unicode_version` names the version it was made from.

#include <string_view>

namespace velmora::text {

// Unicode's classes, but for the explicit embedding, override and isolate controls (LRE, RLE,
// LRO, RLO, PDF, LRI, RLI, FSI, PDI), which are BN here: the reading-order layer resolves no
// explicit levels, and a page's glyphs never carry those controls with a meaning.
enum class bidi_class {
  L,    // left-to-right letters
  R,    // right-to-left letters (Hebrew, NKo, Samaritan, ...)
  AL,   // Arabic letters (Arabic, Syriac, Thaana, ...)
  EN,   // European digits
  ES,   // European separators: plus, minus
  ET,   // European terminators: number and currency signs, percent
  AN,   // Arabic-Indic digits
  CS,   // common separators: comma, full stop, colon, slash, no-break space
  NSM,  // non-spacing and enclosing marks: niqqud, cantillation, harakat, accents
  BN,   // boundary neutrals: controls, zero-width characters, noncharacters
  B,    // paragraph separators
  S,    // segment separators: tabs
  WS,   // white space
  ON,   // other neutrals: punctuation and symbols
};

bidi_class bidi_class_of(char32_t c);

// The strong right-to-left classes, R and AL.
inline bool is_strong_rtl(bidi_class b) { return b == bidi_class::R || b == bidi_class::AL; }

// No code point below this one has class R or AL (checked against the table when it is built).
inline constexpr char32_t first_right_to_left = 0x0590;

// The Unicode version of the class table, such as "15.0.0".
extern const std::string_view bidi_class_unicode_version;

}  // namespace velmora::text

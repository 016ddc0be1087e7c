#pragma once
// Letter case folded away, so that a phrase is found whatever the case it is typed in.

namespace velmora::text {

// Unicode's simple case folding (one code point for one), for the letters pages mostly hold:
// Basic Latin, Latin-1 (but the micro sign), Latin Extended-A, the Greek capitals without
// accents (U+0391 to U+03AB) and final sigma, Cyrillic from U+0400 to U+04FF but for U+04C0 to
// U+04CF, Armenian capitals and the full-width Latin capitals. Capital I with dot above folds to
// a plain i. Every other character comes back unchanged: Latin Extended-B and Latin Extended
// Additional, Greek letters with tonos, Cyrillic Supplement, Georgian, Cherokee and the other
// cased scripts are not folded. Hebrew and Arabic have no case.
char32_t fold_case(char32_t c);

}  // namespace velmora::text

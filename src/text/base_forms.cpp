#include "text/base_forms.hpp"

#include <iterator>

#include "text/english_stemmer.hpp"
#include "text/utf8.hpp"

namespace velmora::text {

namespace {

// ---------------------------------------------------------------------------------------------
// Folding of what unicode61 leaves.

// Hebrew points and cantillation marks, the Arabic vowel marks and the tatweel: dropped from
// their word. The Hebrew punctuation among them (maqaf, paseq, sof pasuq, nun hafukha) is no
// mark and already separates words.
bool is_dropped_mark(char32_t c) {
  if (c >= 0x0591 && c <= 0x05C7) return c != 0x05BE && c != 0x05C0 && c != 0x05C3 && c != 0x05C6;
  if (c >= 0x0610 && c <= 0x061A) return true;
  if (c >= 0x064B && c <= 0x065F) return true;
  if (c == 0x0640 || c == 0x0670) return true;
  if (c >= 0x06D6 && c <= 0x06ED)
    return c != 0x06DD && c != 0x06DE && c != 0x06E5 && c != 0x06E6 && c != 0x06E9;
  return c == 0xFB1E;
}

// Hebrew presentation forms (U+FB1D to U+FB4F): the letters they are made of, without their
// points; 0 for the code points that are no letter.
constexpr char32_t presentation_letters[][2] = {
    {0x05D9, 0}, {0, 0},      {0x05D9, 0x05D9}, {0x05E2, 0}, {0x05D0, 0}, {0x05D3, 0},
    {0x05D4, 0}, {0x05DB, 0}, {0x05DC, 0},      {0x05DD, 0}, {0x05E8, 0}, {0x05EA, 0},
    {0, 0},      {0x05E9, 0}, {0x05E9, 0},      {0x05E9, 0}, {0x05E9, 0}, {0x05D0, 0},
    {0x05D0, 0}, {0x05D0, 0}, {0x05D1, 0},      {0x05D2, 0}, {0x05D3, 0}, {0x05D4, 0},
    {0x05D5, 0}, {0x05D6, 0}, {0, 0},           {0x05D8, 0}, {0x05D9, 0}, {0x05DA, 0},
    {0x05DB, 0}, {0x05DC, 0}, {0, 0},           {0x05DE, 0}, {0, 0},      {0x05E0, 0},
    {0x05E1, 0}, {0, 0},      {0x05E3, 0},      {0x05E4, 0}, {0, 0},      {0x05E6, 0},
    {0x05E7, 0}, {0x05E8, 0}, {0x05E9, 0},      {0x05EA, 0}, {0x05D5, 0}, {0x05D1, 0},
    {0x05DB, 0}, {0x05E4, 0}, {0x05D0, 0x05DC},
};
static_assert(std::size(presentation_letters) == 0xFB4F - 0xFB1D + 1);

// ---------------------------------------------------------------------------------------------
// The forms a word stands for.

constexpr char32_t hebrew_vav = 0x05D5;
constexpr char32_t hebrew_he = 0x05D4;

bool is_prefix_letter(char32_t c) {
  switch (c) {
    case 0x05D5:  // ו
    case 0x05D4:  // ה
    case 0x05D1:  // ב
    case 0x05DB:  // כ
    case 0x05DC:  // ל
    case 0x05DE:  // מ
    case 0x05E9:  // ש
      return true;
    default:
      return false;
  }
}

// Prefix letters stripped from the front, one by one: at most max_prefix_letters, at least
// min_letters_left letters left; "and" (ו) only comes first, and the article (ה) stands right
// before its word.

void add_hebrew_forms(std::string_view folded, std::vector<std::string>& forms) {
  const std::u32string letters = decode_utf8_lenient(folded);
  for (std::size_t i = 0; i < max_prefix_letters && i < letters.size(); ++i) {
    const char32_t c = letters[i];
    if (!is_prefix_letter(c) || (c == hebrew_vav && i > 0)) break;
    if (letters.size() - (i + 1) < min_letters_left) break;
    forms.push_back(encode_utf8(std::u32string_view(letters).substr(i + 1)));
    if (c == hebrew_he) break;
  }
}

bool is_english_word(std::string_view folded) {
  for (char c : folded)
    if (c < 'a' || c > 'z') return false;
  return true;
}

bool starts_with_hebrew_letter(std::string_view folded) {
  if (folded.size() < 2) return false;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(folded[i]); };
  // U+05D0 to U+05EA are D7 90 to D7 AA in UTF-8.
  return byte(0) == 0xD7 && byte(1) >= 0x90 && byte(1) <= 0xAA;
}

}  // namespace

std::string fold_marks(std::string_view token) {
  if (is_ascii(token)) return std::string(token);
  std::string folded;
  folded.reserve(token.size());
  for (char32_t c : decode_utf8_lenient(token)) {
    if (is_dropped_mark(c)) continue;
    if (c >= 0xFB1D && c <= 0xFB4F) {
      for (char32_t letter : presentation_letters[c - 0xFB1D])
        if (letter != 0) append_utf8(folded, letter);
      continue;
    }
    append_utf8(folded, c);
  }
  return folded;
}

std::vector<std::string> base_forms(std::string_view folded) {
  std::vector<std::string> forms;
  if (starts_with_hebrew_letter(folded)) {
    add_hebrew_forms(folded, forms);
  } else if (is_english_word(folded)) {
    std::string stem = english_stem(folded);
    if (stem != folded) forms.push_back(std::move(stem));
  }
  return forms;
}

std::string search_key(std::string_view folded) {
  if (is_english_word(folded)) return english_stem(folded);
  return std::string(folded);
}

bool finds(std::string_view key, std::string_view folded) {
  if (folded == key) return true;
  for (const std::string& form : base_forms(folded))
    if (form == key) return true;
  return false;
}

}  // namespace velmora::text

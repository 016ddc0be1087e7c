/*
 * Folds single characters for comparison in two steps: fold_case removes case, and fold_for_search
 * then also replaces an accented letter by its base and an accent by left_out_of_words. Both ask
 * block_marks, built at compile time from the included tables, before any binary search. The
 * static assertions guard the table order those searches rely on.
 */
#include "text/case_folding.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace velmora::text {

namespace {

// `delta` is added to every `stride`-th code point from `first` to `last`, both included; those
// between stay as they are.
struct fold_range {
  char32_t first, last;
  std::int32_t delta;
  char32_t stride;
};

struct base_letter {
  char32_t letter, base;
};

#include "text/case_folding_table.inc"

// A stride that divides the range's length exactly makes `last` itself a folding character, and
// ranges that never overlap leave fold_case a single candidate.
constexpr bool fold_ranges_ascend() {
  for (std::size_t i = 0; i < std::size(fold_table); ++i) {
    const fold_range& r = fold_table[i];
    if (r.first > r.last || r.stride < 1 || (r.last - r.first) % r.stride != 0) return false;
    if (i > 0 && r.first <= fold_table[i - 1].last) return false;
  }
  return true;
}
static_assert(fold_ranges_ascend(), "the folding ranges ascend without overlapping");

constexpr bool bases_ascend() {
  for (std::size_t i = 1; i < std::size(base_table); ++i)
    if (base_table[i].letter <= base_table[i - 1].letter) return false;
  return std::is_sorted(std::begin(accent_table), std::end(accent_table));
}
static_assert(bases_ascend(), "the accented letters and the accents ascend");

constexpr char32_t first_accented = base_table[0].letter;
constexpr char32_t last_accented = std::end(base_table)[-1].letter;
constexpr char32_t first_accent = accent_table[0];
constexpr char32_t last_accent = std::end(accent_table)[-1];

// For each block of 128 code points, whether some character of it folds (`folds`), or has a
// base letter or is an accent (`compares_other`): most characters of a page, Hebrew and Arabic
// letters among them, lie in blocks that need no search in the tables.
constexpr unsigned block_shift = 7;
constexpr std::uint8_t folds = 1, compares_other = 2;
constexpr auto block_marks = [] {
  std::array<std::uint8_t, (0x110000 >> block_shift)> marks{};
  // A range marks each block it touches, even for code points its stride skips, so a mark only
  // means that a search is needed.
  for (const fold_range& r : fold_table)
    for (char32_t b = r.first >> block_shift; b <= r.last >> block_shift; ++b) marks[b] |= folds;
  for (const base_letter& b : base_table) marks[b.letter >> block_shift] |= compares_other;
  for (char32_t a : accent_table) marks[a >> block_shift] |= compares_other;
  return marks;
}();

// The bound keeps values above U+10FFFF from indexing past the array.
std::uint8_t marks_of(char32_t c) {
  return c < 0x110000 ? block_marks[c >> block_shift] : std::uint8_t{0};
}

}  // namespace

const std::string_view case_folding_unicode_version = table_unicode_version;

char32_t fold_case(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  if (!(marks_of(c) & folds)) return c;
  const auto* end = std::end(fold_table);
  const auto* it = std::upper_bound(std::begin(fold_table), end, c,
                                    [](char32_t v, const fold_range& r) { return v < r.first; });
  if (it == std::begin(fold_table)) return c;
  --it;
  // With first 0x100 and stride 2, 0x102 passes (2 % 2 is 0) while 0x103 is returned unchanged.
  if (c > it->last || (c - it->first) % it->stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + it->delta);
}

// Case goes first, so an accented capital is looked up by its folded form.
char32_t fold_for_search(char32_t c) {
  const char32_t folded = fold_case(c);
  if (folded < 0x80 || !(marks_of(folded) & compares_other)) return folded;
  if (folded >= first_accent && folded <= last_accent) {
    const bool accent =
        std::binary_search(std::begin(accent_table), std::end(accent_table), folded);
    return accent ? left_out_of_words : folded;
  }
  if (folded < first_accented || folded > last_accented) return folded;
  const auto* end = std::end(base_table);
  const auto* it = std::lower_bound(std::begin(base_table), end, folded,
                                    [](const base_letter& b, char32_t v) { return b.letter < v; });
  return it != end && it->letter == folded ? it->base : folded;
}

// Comparing with fold_case rather than with `c` keeps a mere change of case from counting; ASCII
// has no accents to fold.
bool search_folds_accent(char32_t c) { return c >= 0x80 && fold_for_search(c) != fold_case(c); }

}  // namespace velmora::text

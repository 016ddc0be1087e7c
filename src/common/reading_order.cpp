#include "common/reading_order.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

#include "common/text.hpp"

namespace velmora::reading {

namespace {

// ---------------------------------------------------------------------------------------------
// Bidirectional classes (Unicode's Bidi_Class), for the scripts and symbols that pages hold.
// Explicit embedding and isolate controls are read as boundary neutrals: a page's glyphs never
// carry them with a meaning.

enum class bidi { L, R, AL, EN, ES, ET, AN, CS, NSM, BN, B, S, WS, ON };

struct class_range {
  char32_t first, last;
  bidi cls;
};

// Ranges in ascending order; whatever no range covers is L.
constexpr class_range class_table[] = {
    {0x0000, 0x0008, bidi::BN},
    {0x0009, 0x0009, bidi::S},
    {0x000A, 0x000A, bidi::B},
    {0x000B, 0x000B, bidi::S},
    {0x000C, 0x000C, bidi::WS},
    {0x000D, 0x000D, bidi::B},
    {0x000E, 0x001B, bidi::BN},
    {0x001C, 0x001E, bidi::B},
    {0x001F, 0x001F, bidi::S},
    {0x0020, 0x0020, bidi::WS},
    {0x0021, 0x0022, bidi::ON},
    {0x0023, 0x0025, bidi::ET},
    {0x0026, 0x002A, bidi::ON},
    {0x002B, 0x002B, bidi::ES},
    {0x002C, 0x002C, bidi::CS},
    {0x002D, 0x002D, bidi::ES},
    {0x002E, 0x002F, bidi::CS},
    {0x0030, 0x0039, bidi::EN},
    {0x003A, 0x003A, bidi::CS},
    {0x003B, 0x0040, bidi::ON},
    {0x005B, 0x0060, bidi::ON},
    {0x007B, 0x007E, bidi::ON},
    {0x007F, 0x0084, bidi::BN},
    {0x0085, 0x0085, bidi::B},
    {0x0086, 0x009F, bidi::BN},
    {0x00A0, 0x00A0, bidi::CS},
    {0x00A1, 0x00A1, bidi::ON},
    {0x00A2, 0x00A5, bidi::ET},
    {0x00A6, 0x00A9, bidi::ON},
    {0x00AB, 0x00AC, bidi::ON},
    {0x00AD, 0x00AD, bidi::BN},
    {0x00AE, 0x00AF, bidi::ON},
    {0x00B0, 0x00B1, bidi::ET},
    {0x00B2, 0x00B3, bidi::EN},
    {0x00B4, 0x00B4, bidi::ON},
    {0x00B6, 0x00B8, bidi::ON},
    {0x00B9, 0x00B9, bidi::EN},
    {0x00BB, 0x00BF, bidi::ON},
    {0x00D7, 0x00D7, bidi::ON},
    {0x00F7, 0x00F7, bidi::ON},
    {0x02B9, 0x02BA, bidi::ON},
    {0x02C2, 0x02CF, bidi::ON},
    {0x02D2, 0x02DF, bidi::ON},
    {0x02E5, 0x02ED, bidi::ON},
    {0x02EF, 0x02FF, bidi::ON},
    {0x0300, 0x036F, bidi::NSM},
    {0x0374, 0x0375, bidi::ON},
    {0x037E, 0x037E, bidi::ON},
    {0x0384, 0x0385, bidi::ON},
    {0x0387, 0x0387, bidi::ON},
    {0x03F6, 0x03F6, bidi::ON},
    {0x0483, 0x0489, bidi::NSM},
    {0x058A, 0x058A, bidi::ON},
    {0x058D, 0x058E, bidi::ON},
    {0x058F, 0x058F, bidi::ET},
    // Hebrew: letters and punctuation R, points and accents NSM.
    {0x0590, 0x0590, bidi::R},
    {0x0591, 0x05BD, bidi::NSM},
    {0x05BE, 0x05BE, bidi::R},
    {0x05BF, 0x05BF, bidi::NSM},
    {0x05C0, 0x05C0, bidi::R},
    {0x05C1, 0x05C2, bidi::NSM},
    {0x05C3, 0x05C3, bidi::R},
    {0x05C4, 0x05C5, bidi::NSM},
    {0x05C6, 0x05C6, bidi::R},
    {0x05C7, 0x05C7, bidi::NSM},
    {0x05C8, 0x05FF, bidi::R},
    // Arabic.
    {0x0600, 0x0605, bidi::AN},
    {0x0606, 0x0607, bidi::ON},
    {0x0608, 0x0608, bidi::AL},
    {0x0609, 0x060A, bidi::ET},
    {0x060B, 0x060B, bidi::AL},
    {0x060C, 0x060C, bidi::CS},
    {0x060D, 0x060D, bidi::AL},
    {0x060E, 0x060F, bidi::ON},
    {0x0610, 0x061A, bidi::NSM},
    {0x061B, 0x064A, bidi::AL},
    {0x064B, 0x065F, bidi::NSM},
    {0x0660, 0x0669, bidi::AN},
    {0x066A, 0x066A, bidi::ET},
    {0x066B, 0x066C, bidi::AN},
    {0x066D, 0x066F, bidi::AL},
    {0x0670, 0x0670, bidi::NSM},
    {0x0671, 0x06D5, bidi::AL},
    {0x06D6, 0x06DC, bidi::NSM},
    {0x06DD, 0x06DD, bidi::AN},
    {0x06DE, 0x06DE, bidi::ON},
    {0x06DF, 0x06E4, bidi::NSM},
    {0x06E5, 0x06E6, bidi::AL},
    {0x06E7, 0x06E8, bidi::NSM},
    {0x06E9, 0x06E9, bidi::ON},
    {0x06EA, 0x06ED, bidi::NSM},
    {0x06EE, 0x06EF, bidi::AL},
    {0x06F0, 0x06F9, bidi::EN},
    {0x06FA, 0x0710, bidi::AL},
    {0x0711, 0x0711, bidi::NSM},
    {0x0712, 0x072F, bidi::AL},
    {0x0730, 0x074A, bidi::NSM},
    {0x074B, 0x07A5, bidi::AL},
    {0x07A6, 0x07B0, bidi::NSM},
    {0x07B1, 0x07BF, bidi::AL},
    // NKo, Samaritan, Mandaic and the later Arabic blocks.
    {0x07C0, 0x07EA, bidi::R},
    {0x07EB, 0x07F3, bidi::NSM},
    {0x07F4, 0x07F5, bidi::R},
    {0x07F6, 0x07F9, bidi::ON},
    {0x07FA, 0x07FC, bidi::R},
    {0x07FD, 0x07FD, bidi::NSM},
    {0x07FE, 0x0815, bidi::R},
    {0x0816, 0x0819, bidi::NSM},
    {0x081A, 0x081A, bidi::R},
    {0x081B, 0x0823, bidi::NSM},
    {0x0824, 0x0824, bidi::R},
    {0x0825, 0x0827, bidi::NSM},
    {0x0828, 0x0828, bidi::R},
    {0x0829, 0x082D, bidi::NSM},
    {0x082E, 0x0858, bidi::R},
    {0x0859, 0x085B, bidi::NSM},
    {0x085C, 0x085F, bidi::R},
    {0x0860, 0x0897, bidi::AL},
    {0x0898, 0x089F, bidi::NSM},
    {0x08A0, 0x08C9, bidi::AL},
    {0x08CA, 0x08E1, bidi::NSM},
    {0x08E2, 0x08E2, bidi::AN},
    {0x08E3, 0x0902, bidi::NSM},
    {0x1AB0, 0x1AFF, bidi::NSM},
    {0x1DC0, 0x1DFF, bidi::NSM},
    // General punctuation, super- and subscripts, currency, combining marks for symbols.
    {0x2000, 0x200A, bidi::WS},
    {0x200B, 0x200D, bidi::BN},
    {0x200F, 0x200F, bidi::R},
    {0x2010, 0x2027, bidi::ON},
    {0x2028, 0x2028, bidi::WS},
    {0x2029, 0x2029, bidi::B},
    {0x202A, 0x202E, bidi::BN},
    {0x202F, 0x202F, bidi::CS},
    {0x2030, 0x2034, bidi::ET},
    {0x2035, 0x2043, bidi::ON},
    {0x2044, 0x2044, bidi::CS},
    {0x2045, 0x205E, bidi::ON},
    {0x205F, 0x205F, bidi::WS},
    {0x2060, 0x206F, bidi::BN},
    {0x2070, 0x2070, bidi::EN},
    {0x2074, 0x2079, bidi::EN},
    {0x207A, 0x207B, bidi::ES},
    {0x207C, 0x207E, bidi::ON},
    {0x2080, 0x2089, bidi::EN},
    {0x208A, 0x208B, bidi::ES},
    {0x208C, 0x208E, bidi::ON},
    {0x20A0, 0x20CF, bidi::ET},
    {0x20D0, 0x20F0, bidi::NSM},
    {0x2100, 0x2101, bidi::ON},
    {0x2103, 0x2106, bidi::ON},
    {0x2108, 0x2109, bidi::ON},
    {0x2114, 0x2114, bidi::ON},
    {0x2116, 0x2118, bidi::ON},
    {0x211E, 0x2123, bidi::ON},
    {0x2125, 0x2125, bidi::ON},
    {0x2127, 0x2127, bidi::ON},
    {0x2129, 0x2129, bidi::ON},
    {0x212E, 0x212E, bidi::ET},
    {0x213A, 0x213B, bidi::ON},
    {0x2140, 0x2144, bidi::ON},
    {0x214A, 0x214D, bidi::ON},
    {0x2150, 0x215F, bidi::ON},
    {0x2189, 0x2211, bidi::ON},
    {0x2212, 0x2212, bidi::ES},
    {0x2213, 0x2213, bidi::ET},
    {0x2214, 0x2335, bidi::ON},
    {0x237B, 0x2394, bidi::ON},
    {0x2396, 0x2487, bidi::ON},
    {0x2488, 0x249B, bidi::EN},
    {0x24EA, 0x26AB, bidi::ON},
    {0x26AD, 0x27FF, bidi::ON},
    {0x2900, 0x2BFF, bidi::ON},
    {0x2CE5, 0x2CEA, bidi::ON},
    {0x2CEF, 0x2CF1, bidi::NSM},
    {0x2CF9, 0x2CFF, bidi::ON},
    {0x2DE0, 0x2DFF, bidi::NSM},
    {0x2E00, 0x2FFF, bidi::ON},
    {0x3000, 0x3000, bidi::WS},
    {0x3001, 0x3004, bidi::ON},
    {0x3008, 0x3020, bidi::ON},
    {0x302A, 0x302D, bidi::NSM},
    {0x3030, 0x3030, bidi::ON},
    {0x3036, 0x3037, bidi::ON},
    {0x303D, 0x303F, bidi::ON},
    {0x3099, 0x309A, bidi::NSM},
    {0x309B, 0x309C, bidi::ON},
    {0x30A0, 0x30A0, bidi::ON},
    {0x30FB, 0x30FB, bidi::ON},
    {0xA490, 0xA4C6, bidi::ON},
    {0xA60D, 0xA60F, bidi::ON},
    {0xA66F, 0xA67F, bidi::NSM},
    {0xA700, 0xA721, bidi::ON},
    {0xA788, 0xA788, bidi::ON},
    // Presentation forms: Hebrew, Arabic; variation selectors, small and full-width forms.
    {0xFB1D, 0xFB1D, bidi::R},
    {0xFB1E, 0xFB1E, bidi::NSM},
    {0xFB1F, 0xFB28, bidi::R},
    {0xFB29, 0xFB29, bidi::ES},
    {0xFB2A, 0xFB4F, bidi::R},
    {0xFB50, 0xFD3D, bidi::AL},
    {0xFD3E, 0xFD4F, bidi::ON},
    {0xFD50, 0xFDCE, bidi::AL},
    {0xFDCF, 0xFDCF, bidi::ON},
    {0xFDD0, 0xFDEF, bidi::BN},
    {0xFDF0, 0xFDFC, bidi::AL},
    {0xFDFD, 0xFDFF, bidi::ON},
    {0xFE00, 0xFE0F, bidi::NSM},
    {0xFE10, 0xFE19, bidi::ON},
    {0xFE20, 0xFE2F, bidi::NSM},
    {0xFE30, 0xFE4F, bidi::ON},
    {0xFE50, 0xFE50, bidi::CS},
    {0xFE51, 0xFE51, bidi::ON},
    {0xFE52, 0xFE52, bidi::CS},
    {0xFE54, 0xFE54, bidi::ON},
    {0xFE55, 0xFE55, bidi::CS},
    {0xFE56, 0xFE5E, bidi::ON},
    {0xFE5F, 0xFE5F, bidi::ET},
    {0xFE60, 0xFE61, bidi::ON},
    {0xFE62, 0xFE63, bidi::ES},
    {0xFE64, 0xFE68, bidi::ON},
    {0xFE69, 0xFE6A, bidi::ET},
    {0xFE6B, 0xFE6B, bidi::ON},
    {0xFE70, 0xFEFE, bidi::AL},
    {0xFEFF, 0xFEFF, bidi::BN},
    {0xFF01, 0xFF02, bidi::ON},
    {0xFF03, 0xFF05, bidi::ET},
    {0xFF06, 0xFF0A, bidi::ON},
    {0xFF0B, 0xFF0B, bidi::ES},
    {0xFF0C, 0xFF0C, bidi::CS},
    {0xFF0D, 0xFF0D, bidi::ES},
    {0xFF0E, 0xFF0F, bidi::CS},
    {0xFF10, 0xFF19, bidi::EN},
    {0xFF1A, 0xFF1A, bidi::CS},
    {0xFF1B, 0xFF20, bidi::ON},
    {0xFF3B, 0xFF40, bidi::ON},
    {0xFF5B, 0xFF65, bidi::ON},
    {0xFFE0, 0xFFE1, bidi::ET},
    {0xFFE2, 0xFFE4, bidi::ON},
    {0xFFE5, 0xFFE6, bidi::ET},
    {0xFFE8, 0xFFEE, bidi::ON},
    {0xFFF9, 0xFFFD, bidi::ON},
    {0xFFFE, 0xFFFF, bidi::BN},
    // Right-to-left scripts of the supplementary planes, mathematical digits, tags.
    {0x10800, 0x10CFF, bidi::R},
    {0x10D00, 0x10D23, bidi::AL},
    {0x10D24, 0x10D27, bidi::NSM},
    {0x10D30, 0x10D39, bidi::AN},
    {0x10D3A, 0x10E5F, bidi::R},
    {0x10E60, 0x10E7E, bidi::AN},
    {0x10E7F, 0x10F2F, bidi::R},
    {0x10F30, 0x10F45, bidi::AL},
    {0x10F46, 0x10F50, bidi::NSM},
    {0x10F51, 0x10F6F, bidi::AL},
    {0x10F70, 0x10FFF, bidi::R},
    {0x1D7CE, 0x1D7FF, bidi::EN},
    {0x1E800, 0x1EC6F, bidi::R},
    {0x1EC70, 0x1ECBF, bidi::AL},
    {0x1ECC0, 0x1ECFF, bidi::R},
    {0x1ED00, 0x1ED4F, bidi::AL},
    {0x1ED50, 0x1EDFF, bidi::R},
    {0x1EE00, 0x1EEEF, bidi::AL},
    {0x1EEF0, 0x1EEF1, bidi::ON},
    {0x1EEF2, 0x1EFFF, bidi::AL},
    {0xE0001, 0xE007F, bidi::BN},
    {0xE0100, 0xE01EF, bidi::NSM},
};

constexpr bool ranges_ascend() {
  for (std::size_t i = 0; i < std::size(class_table); ++i) {
    if (class_table[i].first > class_table[i].last) return false;
    if (i > 0 && class_table[i].first <= class_table[i - 1].last) return false;
  }
  return true;
}
static_assert(ranges_ascend(), "the class ranges ascend without overlapping");

bidi class_of(char32_t c) {
  if (c >= U'A' && c <= U'Z') return bidi::L;
  if (c >= U'a' && c <= U'z') return bidi::L;
  const auto* end = std::end(class_table);
  const auto* it = std::upper_bound(std::begin(class_table), end, c,
                                    [](char32_t v, const class_range& r) { return v < r.first; });
  if (it == std::begin(class_table)) return bidi::L;
  --it;
  return c <= it->last ? it->cls : bidi::L;
}

bool is_strong_rtl(bidi b) { return b == bidi::R || b == bidi::AL; }

// Characters that separate words for the phrase search: spaces, punctuation and symbols. Letters,
// digits and combining marks make words.
bool is_separator(char32_t c) {
  // Punctuation of the right-to-left scripts has their direction but separates words all the
  // same: maqaf, paseq, sof pasuq, geresh and gershayim; the Arabic comma, semicolon, question
  // mark, full stop and the like.
  switch (c) {
    case 0x05BE:
    case 0x05C0:
    case 0x05C3:
    case 0x05C6:
    case 0x05F3:
    case 0x05F4:
    case 0x0608:
    case 0x060B:
    case 0x060D:
    case 0x061B:
    case 0x061D:
    case 0x061E:
    case 0x061F:
    case 0x066D:
    case 0x06D4:
    case 0x07F7:
    case 0x07F8:
    case 0x07F9:
    case 0x085E:
      return true;
    default:
      break;
  }
  if (c >= 0x0830 && c <= 0x083E) return true;  // Samaritan punctuation
  switch (class_of(c)) {
    case bidi::L:
    case bidi::R:
    case bidi::AL:
    case bidi::EN:
    case bidi::AN:
    case bidi::NSM:
      return false;
    default:
      return true;
  }
}

// Simple case folding for the scripts with case: Latin, Greek, Cyrillic, Armenian, full-width.
char32_t fold(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130) return U'i';
    if (c == 0x178) return 0xFF;
    if (c == 0x17F) return U's';
    const bool odd_is_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x131 || c == 0x138 || c == 0x149) return c;
    if (odd_is_upper) return (c % 2 == 1) ? c + 1 : c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c == 0x3C2) return 0x3C3;  // final sigma
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x4FF))
    return (c % 2 == 0) ? c + 1 : c;
  if (c >= 0x531 && c <= 0x556) return c + 48;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

// ---------------------------------------------------------------------------------------------
// Geometry along and across a line's baseline.

float along(const mupdf::point& p, const mupdf::point& dir) { return p.x * dir.x + p.y * dir.y; }
float across(const mupdf::point& p, const mupdf::point& dir) { return p.y * dir.x - p.x * dir.y; }

struct extent {
  float lo = 0, hi = 0;
};

extent along_extent(const mupdf::quad& q, const mupdf::point& dir) {
  const float a[] = {along(q.ul, dir), along(q.ur, dir), along(q.ll, dir), along(q.lr, dir)};
  return {*std::min_element(std::begin(a), std::end(a)),
          *std::max_element(std::begin(a), std::end(a))};
}

extent across_extent(const mupdf::quad& q, const mupdf::point& dir) {
  const float a[] = {across(q.ul, dir), across(q.ur, dir), across(q.ll, dir), across(q.lr, dir)};
  return {*std::min_element(std::begin(a), std::end(a)),
          *std::max_element(std::begin(a), std::end(a))};
}

// A word gap: more than this share of the font size between two glyphs. Letters of one word
// stand within a few hundredths of an em of each other (kerning may overlap them); word spaces
// measure a fifth of an em or more, even in tightly justified lines.
constexpr float word_gap = 0.12f;
// Pieces of one visual line: baselines less than this share of the font size apart (raised
// and lowered glyphs, and the lines above and below, are further), and no more than
// `piece_gap` font sizes apart along the line (columns stand further apart). Box overlap is no
// test: the boxes of mathematical fonts reach far into the lines above and below.
constexpr float baseline_slack = 0.25f;
constexpr float piece_gap = 1.0f;
// How many lines further down the page a line is compared with for joining.
constexpr std::size_t max_neighbours = 64;

// One line of the page as the layer sees it, and the pieces that form one visual line.
struct line_info {
  std::int32_t first_glyph = 0;  // flat index of its first glyph
  const text_line* line = nullptr;
  mupdf::point dir{1, 0};
  extent along_span, across_span;
  float baseline = 0;  // across the line, through its first glyph's origin
  float size = 0;
  bool rtl = false;
};

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

bool same_direction(const mupdf::point& a, const mupdf::point& b) {
  return a.x * b.x + a.y * b.y > 0.999f;
}

// Whether two lines stand as neighbouring pieces of one visual line. Which of them may be
// joined is decided by the caller: only lines that hold right-to-left text, and the pieces
// around them.
bool pieces_of_one_line(const line_info& a, const line_info& b) {
  if (!same_direction(a.dir, b.dir)) return false;
  const float size = std::max(a.size, b.size);
  if (std::fabs(a.baseline - b.baseline) > baseline_slack * size) return false;
  const float gap = std::max(b.along_span.lo - a.along_span.hi, a.along_span.lo - b.along_span.hi);
  return gap <= piece_gap * std::max(a.size, b.size);
}

// A base character with the combining marks drawn on it, the unit that reordering moves.
struct unit {
  std::int32_t base = -1;           // flat glyph index, or -1 for an inserted space
  std::vector<std::int32_t> marks;  // flat glyph indexes
  char32_t c = U' ';
  bidi cls = bidi::WS;
  extent span;  // along the line
  float size = 0;
  int level = 0;
  std::int32_t place = -1;
};

// Resolves the embedding levels of `units` in visual order, a paragraph of its own at
// `paragraph_level` (0 or 1), with the weak, neutral and implicit rules of the bidirectional
// algorithm. There are no explicit embeddings, so levels are 0, 1 or 2.
void resolve_levels(std::vector<unit>& units, int paragraph_level) {
  const std::size_t n = units.size();
  const bidi embedding = paragraph_level ? bidi::R : bidi::L;
  std::vector<bidi> t(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = units[i].cls == bidi::BN ? bidi::ON : units[i].cls;
  // W1: a lone mark takes the class of what precedes it.
  for (std::size_t i = 0; i < n; ++i)
    if (t[i] == bidi::NSM) t[i] = i ? t[i - 1] : embedding;
  // W2, W3: European digits after Arabic letters are Arabic numbers; AL is R.
  bidi last_strong = embedding;
  for (std::size_t i = 0; i < n; ++i) {
    if (t[i] == bidi::L || t[i] == bidi::R || t[i] == bidi::AL) last_strong = t[i];
    else if (t[i] == bidi::EN && last_strong == bidi::AL) t[i] = bidi::AN;
  }
  for (auto& c : t)
    if (c == bidi::AL) c = bidi::R;
  // W4: one separator between two numbers of a kind joins them.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (t[i] == bidi::ES && t[i - 1] == bidi::EN && t[i + 1] == bidi::EN) t[i] = bidi::EN;
    else if (t[i] == bidi::CS && t[i - 1] == bidi::EN && t[i + 1] == bidi::EN) t[i] = bidi::EN;
    else if (t[i] == bidi::CS && t[i - 1] == bidi::AN && t[i + 1] == bidi::AN) t[i] = bidi::AN;
  }
  // W5: terminators next to European numbers belong to them.
  for (std::size_t i = 0; i < n;) {
    if (t[i] != bidi::ET) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < n && t[end] == bidi::ET) ++end;
    const bool touches = (i > 0 && t[i - 1] == bidi::EN) || (end < n && t[end] == bidi::EN);
    if (touches)
      for (std::size_t k = i; k < end; ++k) t[k] = bidi::EN;
    i = end;
  }
  // W6: other separators and terminators are neutral.
  for (auto& c : t)
    if (c == bidi::ES || c == bidi::ET || c == bidi::CS) c = bidi::ON;
  // W7: European numbers after Latin text are left-to-right.
  last_strong = embedding;
  for (std::size_t i = 0; i < n; ++i) {
    if (t[i] == bidi::L || t[i] == bidi::R) last_strong = t[i];
    else if (t[i] == bidi::EN && last_strong == bidi::L) t[i] = bidi::L;
  }
  // N1, N2: neutrals between two of one direction take it (numbers count as right-to-left),
  // the others the paragraph's.
  auto direction = [](bidi c) { return c == bidi::L ? bidi::L : bidi::R; };
  auto is_neutral = [](bidi c) {
    return c == bidi::ON || c == bidi::WS || c == bidi::S || c == bidi::B;
  };
  for (std::size_t i = 0; i < n;) {
    if (!is_neutral(t[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < n && is_neutral(t[end])) ++end;
    const bidi before = i ? direction(t[i - 1]) : embedding;
    const bidi after = end < n ? direction(t[end]) : embedding;
    const bidi resolved = before == after ? before : embedding;
    for (std::size_t k = i; k < end; ++k) t[k] = resolved;
    i = end;
  }
  // I1, I2.
  for (std::size_t i = 0; i < n; ++i) {
    if (paragraph_level == 0)
      units[i].level = t[i] == bidi::R ? 1 : (t[i] == bidi::EN || t[i] == bidi::AN) ? 2 : 0;
    else units[i].level = t[i] == bidi::R ? 1 : 2;
  }
}

// L2: from the highest level down to the lowest odd one, reverses every run at that level or
// above.
void reorder(std::vector<unit>& units) {
  int highest = 0, lowest_odd = 3;
  for (const auto& u : units) {
    highest = std::max(highest, u.level);
    if (u.level % 2) lowest_odd = std::min(lowest_odd, u.level);
  }
  for (int level = highest; level >= lowest_odd && level > 0; --level) {
    for (std::size_t i = 0; i < units.size();) {
      if (units[i].level < level) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < units.size() && units[end].level >= level) ++end;
      std::reverse(units.begin() + static_cast<std::ptrdiff_t>(i),
                   units.begin() + static_cast<std::ptrdiff_t>(end));
      i = end;
    }
  }
}

class builder {
 public:
  explicit builder(const text_page& page) : page_(page) {}

  ordered_text build() {
    collect_lines();
    group_pieces();
    std::size_t next = 0;
    for (std::size_t b = 0; b < page_.blocks.size(); ++b) {
      for (std::size_t l = 0; l < page_.blocks[b].lines.size(); ++l, ++next) {
        // A group's root is its first line in page order; later pieces were emitted with it.
        if (find_root(parent_, next) != next) continue;
        emit_group(next);
        push(U'\n', -1);
      }
      push(U'\n', -1);
    }
    return std::move(out_);
  }

 private:
  void collect_lines() {
    std::int32_t glyph_index = 0;
    for (const text_block& block : page_.blocks) {
      for (const text_line& line : block.lines) {
        line_info info;
        info.first_glyph = glyph_index;
        info.line = &line;
        info.dir = line.dir;
        bool first = true;
        std::size_t line_rtl_letters = 0, line_ltr_letters = 0;
        for (const glyph& g : line.glyphs) {
          glyphs_.push_back(&g);
          out_.boxes.push_back(g.box);
          out_.line_of.push_back(-1);
          out_.place_of.push_back(-1);
          ++glyph_index;
          const bidi cls = class_of(g.c);
          if (is_strong_rtl(cls)) {
            info.rtl = true;
            ++line_rtl_letters;
          } else if (cls == bidi::L) {
            ++line_ltr_letters;
          }
          info.size = std::max(info.size, g.size);
          const extent a = along_extent(g.box, line.dir);
          const extent c = across_extent(g.box, line.dir);
          if (first) {
            info.baseline = across(g.origin, line.dir);
            info.along_span = a;
            info.across_span = c;
            first = false;
          } else {
            info.along_span = {std::min(info.along_span.lo, a.lo),
                               std::max(info.along_span.hi, a.hi)};
            info.across_span = {std::min(info.across_span.lo, c.lo),
                                std::max(info.across_span.hi, c.hi)};
          }
        }
        if (info.rtl) {
          page_rtl_letters_ += line_rtl_letters;
          page_ltr_letters_ += line_ltr_letters;
        }
        lines_.push_back(info);
      }
    }
  }

  // Joins the pieces of one visual line. Lines are compared only with those whose boxes overlap
  // them across the baseline, found by a sweep in the order of their upper edges.
  void group_pieces() {
    const std::size_t n = lines_.size();
    parent_.resize(n);
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return lines_[a].across_span.lo < lines_[b].across_span.lo;
    });
    std::vector<std::pair<std::size_t, std::size_t>> neighbours;
    for (std::size_t i = 0; i < n; ++i) {
      const line_info& a = lines_[order[i]];
      if (a.line->glyphs.empty()) continue;
      // However many lines a page stacks on one baseline, each meets only its next neighbours.
      const std::size_t last = std::min(n, i + 1 + max_neighbours);
      for (std::size_t j = i + 1; j < last; ++j) {
        const line_info& b = lines_[order[j]];
        if (b.across_span.lo >= a.across_span.hi) break;
        if (b.line->glyphs.empty()) continue;
        if (pieces_of_one_line(a, b)) neighbours.emplace_back(order[i], order[j]);
      }
    }
    // A visual line holds right-to-left text in at least one of its pieces; the others (a Latin
    // word, a number, a colon) join it through their neighbours, piece by piece. Lines without
    // any such text nearby keep MuPDF's lines.
    std::vector<bool> group_rtl(n);
    for (std::size_t i = 0; i < n; ++i) group_rtl[i] = lines_[i].rtl;
    for (bool joined = true; joined;) {
      joined = false;
      for (const auto& [a, b] : neighbours) {
        const std::size_t ra = find_root(parent_, a);
        const std::size_t rb = find_root(parent_, b);
        if (ra == rb || !(group_rtl[ra] || group_rtl[rb])) continue;
        const std::size_t root = std::min(ra, rb);
        parent_[std::max(ra, rb)] = root;
        group_rtl[root] = true;
        joined = true;
      }
    }
    members_.assign(n, {});
    for (std::size_t i = 0; i < n; ++i) members_[find_root(parent_, i)].push_back(i);
  }

  void push(char32_t c, std::int32_t glyph) {
    out_.text.push_back(c);
    out_.glyph_of.push_back(glyph);
  }

  const glyph& glyph_at(std::int32_t flat) const {
    return *glyphs_[static_cast<std::size_t>(flat)];
  }

  void emit_group(std::size_t root) {
    const auto& members = members_[root];
    const auto group = static_cast<std::int32_t>(root);
    bool rtl = false;
    for (std::size_t m : members) rtl = rtl || lines_[m].rtl;
    if (!rtl) {
      // As MuPDF has it: drawing order (a group without right-to-left text is one line).
      std::int32_t place = 0;
      for (std::size_t m : members) {
        const line_info& info = lines_[m];
        for (std::size_t i = 0; i < info.line->glyphs.size(); ++i) {
          const std::int32_t g = info.first_glyph + static_cast<std::int32_t>(i);
          out_.line_of[static_cast<std::size_t>(g)] = group;
          out_.place_of[static_cast<std::size_t>(g)] = place++;
          push(glyph_at(g).c, g);
        }
      }
      return;
    }
    const mupdf::point dir = lines_[members.front()].dir;
    std::vector<unit> units = make_units(members, dir);
    std::stable_sort(units.begin(), units.end(), [](const unit& a, const unit& b) {
      return a.span.lo + a.span.hi < b.span.lo + b.span.hi;
    });
    units = with_word_spaces(without_stray_spaces(std::move(units)));
    std::int32_t place = 0;
    std::size_t strong_rtl = 0, strong_ltr = 0;
    bidi leftmost = bidi::ON, rightmost = bidi::ON;
    for (unit& u : units) {
      if (u.base >= 0) {
        u.place = place++;
        out_.line_of[static_cast<std::size_t>(u.base)] = group;
        out_.place_of[static_cast<std::size_t>(u.base)] = u.place;
        for (std::int32_t m : u.marks) {
          out_.line_of[static_cast<std::size_t>(m)] = group;
          out_.place_of[static_cast<std::size_t>(m)] = u.place;
        }
      }
      const bool strong = is_strong_rtl(u.cls) || u.cls == bidi::L;
      if (!strong) continue;
      const bidi direction = u.cls == bidi::L ? bidi::L : bidi::R;
      if (leftmost == bidi::ON) leftmost = direction;
      rightmost = direction;
      if (direction == bidi::R) ++strong_rtl;
      else ++strong_ltr;
    }
    resolve_levels(units, reads_right_to_left(leftmost, rightmost, strong_rtl, strong_ltr) ? 1 : 0);
    reorder(units);
    for (const unit& u : units) {
      push(u.c, u.base);
      for (std::int32_t m : u.marks) push(glyph_at(m).c, m);
    }
  }

  // The direction of a line, the one in which its first letter in reading order (Unicode's rule
  // for a paragraph) can be its first letter: a line that reads right to left begins at its
  // right end, so it has a right-to-left letter there. When both directions fit, the line goes
  // with most letters of the page's lines that hold right-to-left text (a Hebrew line that ends
  // on a formula, an English line that ends on a Hebrew word); when neither does, with most of
  // its own letters.
  bool reads_right_to_left(bidi leftmost, bidi rightmost, std::size_t rtl, std::size_t ltr) const {
    const bool rtl_fits = rightmost == bidi::R;
    const bool ltr_fits = leftmost == bidi::L;
    if (rtl_fits && !ltr_fits) return true;
    if (ltr_fits && !rtl_fits) return false;
    if (rtl_fits && ltr_fits) return page_rtl_letters_ >= page_ltr_letters_;
    return rtl >= ltr;
  }

  // The glyphs of the group's lines as units: each combining mark joins the base character it
  // stands on, looked for among its neighbours in drawing order (producers that draw in visual
  // order put a mark before its base, the others after it).
  std::vector<unit> make_units(const std::vector<std::size_t>& members, const mupdf::point& dir) {
    std::vector<unit> units;
    std::vector<std::int32_t> flat;  // drawing order of the group
    for (std::size_t m : members)
      for (std::size_t i = 0; i < lines_[m].line->glyphs.size(); ++i)
        flat.push_back(lines_[m].first_glyph + static_cast<std::int32_t>(i));
    std::vector<std::int32_t> unit_of(flat.size(), -1);
    auto is_mark = [&](std::size_t k) { return class_of(glyph_at(flat[k]).c) == bidi::NSM; };
    for (std::size_t k = 0; k < flat.size(); ++k) {
      if (is_mark(k)) continue;
      const std::int32_t g = flat[k];
      unit u;
      u.base = g;
      u.c = glyph_at(g).c;
      u.cls = class_of(u.c);
      u.span = along_extent(out_.boxes[static_cast<std::size_t>(g)], dir);
      u.size = glyph_at(g).size;
      unit_of[k] = static_cast<std::int32_t>(units.size());
      units.push_back(std::move(u));
    }
    for (std::size_t k = 0; k < flat.size(); ++k) {
      if (!is_mark(k)) continue;
      const extent s = along_extent(out_.boxes[static_cast<std::size_t>(flat[k])], dir);
      const float centre = (s.lo + s.hi) / 2;
      auto over = [&](std::size_t j) {
        const unit& u = units[static_cast<std::size_t>(unit_of[j])];
        const float slack = 0.05f * std::max(u.size, 1.0f);
        return centre >= u.span.lo - slack && centre <= u.span.hi + slack;
      };
      std::ptrdiff_t before = static_cast<std::ptrdiff_t>(k) - 1;
      while (before >= 0 && unit_of[static_cast<std::size_t>(before)] < 0) --before;
      std::size_t after = k + 1;
      while (after < flat.size() && unit_of[after] < 0) ++after;
      std::int32_t target = -1;
      if (before >= 0 && over(static_cast<std::size_t>(before)))
        target = unit_of[static_cast<std::size_t>(before)];
      else if (after < flat.size() && over(after)) target = unit_of[after];
      else if (before >= 0) target = unit_of[static_cast<std::size_t>(before)];
      else if (after < flat.size()) target = unit_of[after];
      if (target >= 0) {
        units[static_cast<std::size_t>(target)].marks.push_back(flat[k]);
      } else {
        unit u;  // marks with nothing to stand on
        u.base = flat[k];
        u.c = glyph_at(flat[k]).c;
        u.cls = bidi::NSM;
        u.span = s;
        u.size = glyph_at(flat[k]).size;
        units.push_back(std::move(u));
      }
    }
    return units;
  }

  // Drops space glyphs drawn over a letter: producers that draw in visual order sometimes put
  // the space that ends a run of text on top of the run's last letter, which would split a word.
  static std::vector<unit> without_stray_spaces(std::vector<unit> units) {
    auto covered = [](const unit& space, const unit& other) {
      if (other.cls == bidi::WS) return false;
      const float overlap =
          std::min(space.span.hi, other.span.hi) - std::max(space.span.lo, other.span.lo);
      return overlap > 0.5f * (space.span.hi - space.span.lo);
    };
    std::vector<unit> kept;
    kept.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
      const unit& u = units[i];
      if (u.cls == bidi::WS && u.span.hi > u.span.lo &&
          ((i > 0 && covered(u, units[i - 1])) ||
           (i + 1 < units.size() && covered(u, units[i + 1]))))
        continue;
      kept.push_back(std::move(units[i]));
    }
    return kept;
  }

  // Inserts a space between two neighbouring glyphs that stand a word gap apart with no space
  // glyph between them.
  static std::vector<unit> with_word_spaces(std::vector<unit> units) {
    std::vector<unit> spaced;
    spaced.reserve(units.size() + units.size() / 4);
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (i > 0) {
        const unit& left = units[i - 1];
        const unit& right = units[i];
        const bool blank = left.cls == bidi::WS || right.cls == bidi::WS;
        const float size = std::max(left.size, right.size);
        if (!blank && size > 0 && right.span.lo - left.span.hi > word_gap * size) {
          unit space;
          space.span = {left.span.hi, right.span.lo};
          space.size = size;
          spaced.push_back(std::move(space));
        }
      }
      spaced.push_back(std::move(units[i]));
    }
    return spaced;
  }

  const text_page& page_;
  std::vector<line_info> lines_;
  std::vector<std::size_t> parent_;
  std::vector<std::vector<std::size_t>> members_;
  std::vector<const glyph*> glyphs_;  // every glyph of the page, by flat index
  std::size_t page_rtl_letters_ = 0;
  std::size_t page_ltr_letters_ = 0;
  ordered_text out_;
};

// One rectangle over the glyphs `flat` (of one line, in visual order).
mupdf::quad cover(const ordered_text& text, const std::vector<std::int32_t>& flat) {
  const mupdf::quad& first = text.boxes[static_cast<std::size_t>(flat.front())];
  const mupdf::quad& last = text.boxes[static_cast<std::size_t>(flat.back())];
  const bool upright =
      std::fabs(first.ur.y - first.ul.y) < 0.01f * (std::fabs(first.ur.x - first.ul.x) + 1) &&
      first.ur.x >= first.ul.x;
  if (!upright) return {first.ul, last.ur, first.ll, last.lr};
  float x0 = first.ul.x, x1 = last.ur.x, y0 = first.ul.y, y1 = first.ll.y;
  for (std::int32_t g : flat) {
    const mupdf::quad& q = text.boxes[static_cast<std::size_t>(g)];
    x0 = std::min({x0, q.ul.x, q.ll.x});
    x1 = std::max({x1, q.ur.x, q.lr.x});
    y0 = std::min({y0, q.ul.y, q.ur.y});
    y1 = std::max({y1, q.ll.y, q.lr.y});
  }
  return {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
}

std::vector<mupdf::quad> rectangles(const ordered_text& text, std::size_t from, std::size_t to) {
  // The hit's glyphs, line by line in the order the hit meets the lines.
  std::vector<std::int32_t> line_order;
  std::vector<std::vector<std::int32_t>> per_line;
  for (std::size_t i = from; i < to; ++i) {
    const std::int32_t g = text.glyph_of[i];
    if (g < 0) continue;
    const std::int32_t line = text.line_of[static_cast<std::size_t>(g)];
    auto it = std::find(line_order.begin(), line_order.end(), line);
    if (it == line_order.end()) {
      line_order.push_back(line);
      per_line.emplace_back();
      it = line_order.end() - 1;
    }
    per_line[static_cast<std::size_t>(it - line_order.begin())].push_back(g);
  }
  std::vector<mupdf::quad> quads;
  for (auto& glyphs : per_line) {
    std::stable_sort(glyphs.begin(), glyphs.end(), [&](std::int32_t a, std::int32_t b) {
      return text.place_of[static_cast<std::size_t>(a)] <
             text.place_of[static_cast<std::size_t>(b)];
    });
    std::vector<std::int32_t> piece;
    for (std::int32_t g : glyphs) {
      if (!piece.empty() && text.place_of[static_cast<std::size_t>(g)] >
                                text.place_of[static_cast<std::size_t>(piece.back())] + 1) {
        quads.push_back(cover(text, piece));
        piece.clear();
      }
      piece.push_back(g);
    }
    if (!piece.empty()) quads.push_back(cover(text, piece));
  }
  return quads;
}

}  // namespace

bool is_rtl(char32_t c) {
  if (c < 0x590) return false;
  return is_strong_rtl(class_of(c));
}

bool holds_rtl(const text_page& page) {
  for (const auto& block : page.blocks)
    for (const auto& line : block.lines)
      for (const auto& g : line.glyphs)
        if (is_rtl(g.c)) return true;
  return false;
}

bool holds_rtl(std::string_view utf8) {
  // Every right-to-left character lies at U+0590 or above, whose encodings begin with a byte of
  // 0xD6 or more: only those sequences need decoding.
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0xD6) continue;
    std::size_t length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    if (i + length > utf8.size()) return false;
    const std::u32string decoded = ::velmora::decode_utf8_lenient(utf8.substr(i, length));
    for (char32_t c : decoded)
      if (is_rtl(c)) return true;
    i += length - 1;
  }
  return false;
}

std::string ordered_text::utf8() const { return ::velmora::encode_utf8(text); }

ordered_text reading_order(const text_page& page) {
  // A hostile page may place glyphs at infinity or at no number at all; such a glyph counts as
  // standing at the origin, so that every comparison of positions stays an ordering.
  auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
  text_page clean = page;
  for (auto& block : clean.blocks) {
    for (auto& line : block.lines) {
      if (!std::isfinite(line.dir.x) || !std::isfinite(line.dir.y)) line.dir = {1, 0};
      for (auto& g : line.glyphs) {
        for (mupdf::point* p : {&g.box.ul, &g.box.ur, &g.box.ll, &g.box.lr, &g.origin}) {
          p->x = finite(p->x);
          p->y = finite(p->y);
        }
        g.size = finite(g.size);
      }
    }
  }
  return builder(clean).build();
}

std::vector<mupdf::quad> rectangles_of(const ordered_text& text, std::size_t from, std::size_t to) {
  return rectangles(text, from, std::min(to, text.text.size()));
}

std::vector<std::vector<mupdf::quad>> find_phrase(const ordered_text& text,
                                                  std::string_view needle) {
  // The needle's words, folded.
  std::vector<std::u32string> words;
  {
    std::u32string word;
    for (char32_t c : ::velmora::decode_utf8_lenient(needle)) {
      if (is_separator(c)) {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
      } else {
        word.push_back(fold(c));
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
  }
  std::vector<std::vector<mupdf::quad>> hits;
  if (words.empty()) return hits;
  const std::u32string& t = text.text;
  std::u32string folded(t.size(), 0);
  for (std::size_t i = 0; i < t.size(); ++i) folded[i] = fold(t[i]);
  // The first word may begin inside a word of the text and the last one end inside one, as in a
  // plain substring search; between the words, one or more separators.
  for (std::size_t start = 0; start < folded.size();) {
    std::size_t at = start;
    bool matched = true;
    for (std::size_t w = 0; w < words.size() && matched; ++w) {
      if (w > 0) {
        const std::size_t before = at;
        while (at < folded.size() && is_separator(folded[at])) ++at;
        if (at == before) matched = false;
      }
      const std::u32string& word = words[w];
      if (matched && folded.compare(at, word.size(), word) == 0 &&
          at + word.size() <= folded.size())
        at += word.size();
      else matched = false;
    }
    if (!matched) {
      ++start;
      continue;
    }
    auto quads = rectangles(text, start, at);
    if (!quads.empty()) hits.push_back(std::move(quads));
    start = at;
  }
  return hits;
}

}  // namespace velmora::reading

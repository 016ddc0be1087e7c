#include "text/character_properties.hpp"

#include <cstddef>
#include <string>

#include "text/bidi_class.hpp"
#include "text/utf8.hpp"

namespace velmora::text {

namespace {

// The first byte of the UTF-8 sequences of `first_right_to_left` and above: every sequence
// that begins with a lower byte encodes a character below it.
static_assert(first_right_to_left >= 0x80 && first_right_to_left < 0x800,
              "the first right-to-left character has a two-byte sequence");
constexpr auto first_rtl_lead_byte = static_cast<unsigned char>(0xC0 | (first_right_to_left >> 6));

// True when `wanted` holds for some character of the UTF-8 text, `wanted` being false for every
// character below `first_right_to_left`: the encodings of the others begin with
// `first_rtl_lead_byte` or more, and only those sequences need decoding.
bool holds_from_first_rtl(std::string_view utf8, bool (*wanted)(char32_t)) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < first_rtl_lead_byte) continue;
    std::size_t length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    if (i + length > utf8.size()) return false;
    const std::u32string decoded = decode_utf8_lenient(utf8.substr(i, length));
    for (char32_t c : decoded)
      if (wanted(c)) return true;
    i += length - 1;
  }
  return false;
}

}  // namespace

bool is_rtl(char32_t c) {
  if (c < first_right_to_left) return false;
  return is_strong_rtl(bidi_class_of(c));
}

bool holds_rtl(std::string_view utf8) { return holds_from_first_rtl(utf8, is_rtl); }

bool is_nonspacing_mark(char32_t c) { return bidi_class_of(c) == bidi_class::NSM; }

bool is_right_to_left_mark(char32_t c) {
  const bool right_to_left_block = (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
                                   (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
                                   (c >= 0x1E800 && c <= 0x1EFFF);
  return right_to_left_block && is_nonspacing_mark(c);
}

bool holds_right_to_left_mark(std::string_view utf8) {
  return holds_from_first_rtl(utf8, is_right_to_left_mark);
}

bool is_word_separator(char32_t c) {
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
  switch (bidi_class_of(c)) {
    case bidi_class::L:
    case bidi_class::R:
    case bidi_class::AL:
    case bidi_class::EN:
    case bidi_class::AN:
    case bidi_class::NSM:
      return false;
    default:
      return true;
  }
}

}  // namespace velmora::text

#pragma once
// UTF-8 decoding and encoding. All texts are UTF-8 byte strings; code points are char32_t.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::text {

// One UTF-8 sequence read at a byte position: its code point and its length in bytes. The
// length is 0 when the bytes there are not a valid sequence (a stray or missing continuation
// byte, an overlong form, a surrogate, anything above U+10FFFF, a sequence cut short).
struct utf8_sequence {
  char32_t code_point;
  std::size_t length;
};

// Reads the sequence that starts at `text[pos]`; `pos` must be below `text.size()`.
utf8_sequence decode_utf8_at(std::string_view text, std::size_t pos);

// Decodes UTF-8 strictly (no overlongs, no surrogates, nothing above U+10FFFF).
// Returns nothing when the bytes are not valid UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);
// True when every byte of `text` is below 0x80.
bool is_ascii(std::string_view text);

// Decodes UTF-8 leniently: each byte that does not start a valid sequence becomes U+FFFD.
std::u32string decode_utf8_lenient(std::string_view text);

// Encodes code points as UTF-8. Code points that cannot be encoded become U+FFFD.
std::string encode_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);

}  // namespace velmora::text

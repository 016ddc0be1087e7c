/*
 * Feeds the bytes to zlib's CRC-32 and Adler-32 side by side and joins both sums, in decimal, to
 * the byte length, so equal data gives equal text.
 */
#include "json_form/fingerprint.hpp"

#include <algorithm>

#include <zlib.h>

namespace velmora::json_form {

namespace {

// zlib counts in uInt; larger inputs go through in pieces.
constexpr std::size_t max_piece = 1u << 30;

}  // namespace

std::string content_fingerprint(std::string_view data) {
  // zlib's start values are 0 and 1; empty data skips the loop and gives "0 crc32 0 adler32 1".
  uLong crc = crc32(0L, Z_NULL, 0);
  uLong adler = adler32(0L, Z_NULL, 0);
  for (std::size_t offset = 0; offset < data.size(); offset += max_piece) {
    const std::size_t piece = std::min(data.size() - offset, max_piece);
    const auto* bytes = reinterpret_cast<const Bytef*>(data.data() + offset);
    crc = crc32(crc, bytes, static_cast<uInt>(piece));
    adler = adler32(adler, bytes, static_cast<uInt>(piece));
  }
  return std::to_string(data.size()) + " crc32 " + std::to_string(crc) + " adler32 " +
         std::to_string(adler);
}

}  // namespace velmora::json_form

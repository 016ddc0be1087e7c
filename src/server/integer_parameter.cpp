/*
 * Turns query text into a 64-bit integer in one pass over its decoded code points, then fits it to
 * a parameter's bounds. Malformed text and out-of-range numbers stay apart: the first yields
 * nothing, the second saturates and is bounded like other values.
 */
#include "server/integer_parameter.hpp"

#include <stdexcept>
#include <string>

#include "text/text_rules.hpp"
#include "text/utf8.hpp"

namespace velmora::server {

std::optional<std::int64_t> integer_of(std::string_view text) {
  const auto code_points = text::decode_utf8(text);
  if (!code_points) return std::nullopt;
  std::u32string_view rest = *code_points;
  while (!rest.empty() && text::is_whitespace(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && text::is_whitespace(rest.back())) rest.remove_suffix(1);

  bool negative = false;
  if (!rest.empty() && (rest.front() == U'+' || rest.front() == U'-')) {
    negative = rest.front() == U'-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;

  // Accumulated as a negative number, whose range is one larger, so that the lowest 64-bit value
  // is read exactly.
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool saturated = false;
  for (const char32_t cp : rest) {
    // Checked even once saturated, so a long number with a trailing letter is still no integer.
    if (cp < U'0' || cp > U'9') return std::nullopt;
    const auto digit = static_cast<std::int64_t>(cp - U'0');
    if (saturated) continue;
    // Tests before multiplying, as signed overflow is undefined. At -922337203685477580 a digit 8
    // fits exactly, while 9 gives the limit -922337203685477579 and saturates.
    if (value < (lowest + digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (saturated) return negative ? lowest : std::numeric_limits<std::int64_t>::max();
  if (negative) return value;
  // The lowest value has no positive counterpart, so +9223372036854775808 becomes the maximum
  // instead of overflowing in the negation.
  if (value == lowest) return std::numeric_limits<std::int64_t>::max();
  return -value;
}

std::int64_t integer_parameter::read(const request& in) const {
  const std::optional<std::string> text = in.query(name);
  if (!text) return absent;
  const std::optional<std::int64_t> value = integer_of(*text);
  if (!value) {
    if (!not_integer) throw std::invalid_argument(std::string(name) + " is not an integer");
    return *not_integer;
  }
  if (*value > highest) return highest;
  if (*value < lowest) return below_lowest;
  return *value;
}

}  // namespace velmora::server

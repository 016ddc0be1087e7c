/*
 * Makes the page's token, writes it into a cookie and recognises it in later requests. The
 * constructor turns system random bytes into text once; `set_cookie` and `carried_by` then only
 * read that value, so both agree for the object's lifetime.
 */
#include "server/page_token.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

#include "text/text_rules.hpp"

namespace velmora::server {

namespace {

constexpr std::size_t token_bytes = 32;

std::array<unsigned char, token_bytes> random_bytes() {
  std::array<unsigned char, token_bytes> bytes{};
#ifdef _WIN32
  if (::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    throw std::runtime_error("no random bytes for the page token");
  }
#else
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // The call may give fewer bytes than asked for, so each round asks for the rest; one
    // interrupted by a signal is simply repeated.
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("no random bytes for the page token");
    filled += static_cast<std::size_t>(n);
  }
#endif
  return bytes;
}

// Gathers the differences of all characters instead of leaving at the first; only a difference in
// length ends it early.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace

page_token::page_token() {
  constexpr std::string_view digits = "0123456789abcdef";
  for (const unsigned char byte : random_bytes()) {
    // High half first: byte 0xA7 gives "a", then "7".
    value_ += digits[byte >> 4];
    value_ += digits[byte & 0xF];
  }
}

bool page_token::carried_by(const std::vector<std::string_view>& cookie_headers) const {
  bool found = false;
  for (const std::string_view header : cookie_headers) {
    // "name=value; name=value", as browsers send it.
    for (const std::string_view piece : text::split_skipping_empty(header, ';')) {
      // Browsers put a space after each ";", which would otherwise become part of the next name.
      const std::string_view pair = text::trim_spaces_and_tabs(piece);
      const std::size_t equals = pair.find('=');
      if (equals == std::string_view::npos || pair.substr(0, equals) != page_cookie_name) continue;
      // Every cookie of the name is compared, so that how many there are is all the time tells.
      found = same_text(text::trim_spaces_and_tabs(pair.substr(equals + 1)), value_) || found;
    }
  }
  return found;
}

// No lifetime is given, so the browser keeps the cookie for its session only.
std::string page_token::set_cookie() const {
  return std::string(page_cookie_name) + "=" + value_ + "; HttpOnly; SameSite=Strict; Path=/";
}

}  // namespace velmora::server

#pragma once
// The page number of a preview request, read from its query text.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::documents {

// Reads a decimal integer: ASCII digits with an optional '+' or '-' in front, optionally
// surrounded by characters of the whitespace set, and nothing else. Returns nothing for any other
// text, the empty text and invalid UTF-8 included. A value beyond the 64-bit range is still an
// integer: it saturates to the nearest 64-bit bound, which no document has as a page.
std::optional<std::int64_t> parse_page_number(std::string_view text);

}  // namespace velmora::documents

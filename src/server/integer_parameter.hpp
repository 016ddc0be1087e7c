#pragma once
// The integer query parameters of the routes: one rule that reads them, and each parameter with
// its bounds, in one table below.
//
// A value is an integer when it is a decimal integer: ASCII digits with an optional '+' or '-'
// in front, optionally surrounded by characters of the whitespace set, and nothing else. A value
// beyond the 64-bit range is still an integer: it saturates to the nearest 64-bit bound, and the
// parameter's bounds then hold it as they hold any value that far out (no document has such a
// page; such an offset is past every document). Any other text, the empty text and invalid UTF-8
// included, is no integer.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "indexing/ranked_search.hpp"
#include "server/routing.hpp"

namespace velmora::server {

// The value of `text` by the rule above; nothing when it is no integer.
std::optional<std::int64_t> integer_of(std::string_view text);

// An integer query parameter and what it takes when a request gives no value of its range.
struct integer_parameter {
  std::string_view name;
  // The value when the request does not give the parameter.
  std::int64_t absent = 0;
  // The value when the request gives no integer; nothing: the request fails (read throws).
  std::optional<std::int64_t> not_integer = std::nullopt;
  // The values taken as given. Above them a value takes `highest`; below them, `below_lowest`.
  std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  std::int64_t below_lowest = std::numeric_limits<std::int64_t>::min();

  // The parameter's value in `in`. Throws std::invalid_argument when it is no integer and the
  // parameter takes none in its place.
  std::int64_t read(const request& in) const;
};

// Every integer parameter of the routes.
//
// "/find": the documents skipped; a negative offset is none.
inline constexpr integer_parameter find_offset{
    .name = "offset", .absent = 0, .not_integer = 0, .lowest = 0, .below_lowest = 0};
// "/find": the documents answered, at most find_max_limit; a limit below one takes the default.
inline constexpr integer_parameter find_limit{.name = "limit",
                                              .absent = indexing::find_default_limit,
                                              .not_integer = indexing::find_default_limit,
                                              .lowest = 1,
                                              .highest = indexing::find_max_limit,
                                              .below_lowest = indexing::find_default_limit};
// "/preview_page": the page, counted from 1. A value that is no integer fails the request
// before the route guards its own work, so that it answers as the generic error; every integer
// goes on to the page copy, whose failure for a page the document does not have is the route's.
inline constexpr integer_parameter preview_page_number{.name = "page", .absent = 1};

}  // namespace velmora::server

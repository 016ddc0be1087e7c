#pragma once
// Why a file of the library is not read whole: the one list of reasons, from the reading that
// meets one (document_reading.hpp) to the health table that keeps it (library_health.hpp) and
// the page that shows it.

#include <array>
#include <optional>
#include <string_view>

namespace velmora::indexing {

enum class health_reason {
  // What a reading meets, which ends it before the document's end.
  needs_password,  // locked with a user password: it would give empty pages
  damaged,         // no PDF, or MuPDF could not open it or failed on one of its pages (its
                   // message kept); also a path that names no regular file
  too_large,       // a page needed more memory than the document's cap
  too_slow,        // a page's text took longer than the page deadline
  // What the health makes of a reading that met nothing.
  no_text,       // read whole, but no page has text (scans, drawings)
  partial_text,  // read whole, but some pages are scans without text
  // What a reading meets, which leaves the file as it was: it could not be opened now (another
  // program holds it, or permission is refused). It keeps the rows of its last reading and is
  // read again by every run until it opens. Listed apart from the reasons above, which
  // all_health_reasons counts (`library_health::busy`).
  busy,
};

// The reasons the health counts, each file once.
constexpr std::array<health_reason, 6> all_health_reasons{
    health_reason::needs_password, health_reason::damaged, health_reason::too_large,
    health_reason::too_slow,       health_reason::no_text, health_reason::partial_text};

// The reason's name as stored and as the page sees it: "needs_password", "damaged", ..., "busy".
std::string_view reason_name(health_reason reason);
// One of all_health_reasons by its name; nothing for any other name ("busy" among them).
std::optional<health_reason> reason_from_name(std::string_view name);

}  // namespace velmora::indexing

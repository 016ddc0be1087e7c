/*
 * Converts health reasons to their stored names and back through one table.
 */
#include "indexing/health_reason.hpp"

#include <cstddef>

namespace velmora::indexing {

namespace {

// Indexed by enum value, so the order must match the enumerators; the extra slot is for busy, the
// last.
constexpr std::array<std::string_view, all_health_reasons.size() + 1> names{
    "needs_password", "damaged", "too_large", "too_slow", "no_text", "partial_text", "busy"};

}  // namespace

std::string_view reason_name(health_reason reason) {
  return names[static_cast<std::size_t>(reason)];
}

std::optional<health_reason> reason_from_name(std::string_view name) {
  for (const health_reason reason : all_health_reasons)
    if (reason_name(reason) == name) return reason;
  return std::nullopt;
}

}  // namespace velmora::indexing

/*
 * Keeps the latest ended scan's findings under a lock, replaced as a whole and handed out as a
 * copy.
 */
#include "library/scan_report.hpp"

namespace velmora::library {

void scan_report::record(const scan_outcome& outcome, bool automatic) {
  scan_findings findings{true, outcome.finished, automatic, outcome.roots_away,
                         outcome.folders_unlisted};
  // The lists are copied before locking.
  const std::lock_guard lock(mutex_);
  findings_ = std::move(findings);
}

scan_findings scan_report::snapshot() const {
  const std::lock_guard lock(mutex_);
  return findings_;
}

}  // namespace velmora::library

/*
 * Every call holds the one mutex for its whole body, so the test and mark in begin_scan cannot be
 * split by another thread.
 */
#include "library/scan_status.hpp"

namespace velmora::library {

bool scan_status::begin_scan() {
  const std::lock_guard lock(mutex_);
  if (record_.is_scanning) return false;
  record_.is_scanning = true;
  record_.done = false;
  return true;
}

void scan_status::set_total_files(std::int64_t count) {
  const std::lock_guard lock(mutex_);
  record_.total_files = count;
}

void scan_status::end_scan(bool finished) {
  const std::lock_guard lock(mutex_);
  record_.is_scanning = false;
  record_.done = finished;
}

scan_snapshot scan_status::snapshot() const {
  const std::lock_guard lock(mutex_);
  // The returned copy is built before the guard is destroyed, so it is still made under the lock.
  return record_;
}

}  // namespace velmora::library

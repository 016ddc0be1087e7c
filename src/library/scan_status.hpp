#pragma once
// The process-wide record of the folder scanner: whether a scan runs, how many PDFs the running
// (or last) scan has found, and whether the last scan finished. It owns its lock; every read and
// write goes through it, and the two-field updates change both fields in one holding.

#include <cstdint>
#include <mutex>

namespace velmora::library {

// A copy of the record, taken in one holding of its lock.
struct scan_snapshot {
  bool is_scanning = false;
  std::int64_t total_files = 0;
  bool done = false;
};

class scan_status {
 public:
  // Marks a new scan (is_scanning true, done false) unless one is running. Returns true when it
  // marked one; the caller must then run the scan and end it with `end_scan`. `total_files`
  // keeps the previous count until the new scan has walked its first folder.
  bool begin_scan();

  // Publishes the number of distinct library paths the running scan has found so far.
  void set_total_files(std::int64_t count);

  // Ends the running scan. `finished` true: done true, is_scanning false. `finished` false (the
  // scan was abandoned): is_scanning false and done stays false, so that a reader never takes an
  // abandoned scan for a finished one and a new scan can start.
  void end_scan(bool finished);

  scan_snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  scan_snapshot record_;  // guarded by mutex_
};

}  // namespace velmora::library

#pragma once
// What the last scan that ended said beyond the record of `scan_status`: whether Velmora started
// it by itself, the roots it found away and what became of their documents, and the folders it
// could not list. Kept in memory only; the scan at the page's opening tells it again after a
// start.

#include <mutex>
#include <vector>

#include "library/folder_scanner.hpp"

namespace velmora::library {

struct scan_findings {
  bool known = false;      // a scan has ended since start-up
  bool finished = false;   // and it finished (committed, the tree written)
  bool automatic = false;  // Velmora started it by itself (it kept the roots away)
  std::vector<root_away> roots_away;
  std::vector<folder_unlisted> folders_unlisted;
};

class scan_report {
 public:
  // Called by a scan that ends (scan_inputs::ended).
  void record(const scan_outcome& outcome, bool automatic);
  scan_findings snapshot() const;

 private:
  mutable std::mutex mutex_;
  scan_findings findings_;  // guarded by mutex_
};

}  // namespace velmora::library

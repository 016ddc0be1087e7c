#pragma once
// The shared record of the page text indexer: whether a run is going, its progress, and the
// stop request. Every change is one of the numbered updates below, each made in one holding of
// the record's own lock; readers get a copy taken under that lock.

#include <mutex>
#include <string>

namespace velmora::indexing {

// A copy of the record's six fields.
struct indexer_snapshot {
  bool is_indexing = false;
  int total_files = 0;
  int processed = 0;
  std::string current;
  bool done = false;
  bool stop_flag = false;

  bool operator==(const indexer_snapshot&) const = default;
};

class indexer_status {
 public:
  // Update 1, as a test-and-mark: when no run is going and no reset holds the table, marks a
  // new run (is_indexing true, processed 0, done false, stop_flag false) and returns true.
  // Returns false and changes nothing otherwise.
  bool begin_run();
  // Update 2: the run has read its task list.
  void set_total_files(int total);
  // Update 3: the task list was empty; the run ends.
  void end_empty_run();
  // Update 4: the file about to be opened.
  void set_current(const std::string& filename);
  // Update 5: files of the task list finished with so far.
  void set_processed(int processed);
  // Update 6: the run ends by any other way (is_indexing false, done true, current empty).
  void end_run();
  // Updates 7 and 9 (start of a reset): stop_flag true.
  void request_stop();
  // Updates 8 and 9 (end of a reset): stop_flag false.
  void withdraw_stop();

  // The worker's stop test.
  bool stop_requested() const;

  // A reset holds the table from the moment no run is going until it has re-created it: while
  // it does, no run can begin. `try_begin_reset` marks it only when no run is going and no
  // other reset holds it, in one holding; `end_reset` lets runs begin again.
  bool try_begin_reset();
  void end_reset();

  indexer_snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  indexer_snapshot record_;  // guarded by mutex_
  bool resetting_ = false;   // guarded by mutex_
};

}  // namespace velmora::indexing

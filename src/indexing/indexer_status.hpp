#pragma once
// The shared record of the page text indexer: whether a run is going, its progress, and the
// stop request. Each change is made in one holding of the record's own lock; readers get a copy
// taken under that lock. Those who wait for the record (a reader held by a stop request, a reset
// waiting for the run to end) are woken by the change they wait for.

#include <condition_variable>
#include <mutex>
#include <stop_token>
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
  // The start of a run, as a test-and-mark: when no run is going and no reset holds the table,
  // marks a new run (is_indexing true, processed 0, done false, stop_flag false) and returns
  // true. Returns false and changes nothing otherwise.
  bool begin_run();
  // The run has read its task list, of `total` files.
  void set_total_files(int total);
  // The task list was empty: the run ends (is_indexing false, done true).
  void end_empty_run();
  // The file about to be opened.
  void set_current(const std::string& filename);
  // Files of the task list finished with so far.
  void set_processed(int processed);
  // The run ends by any other way (is_indexing false, done true, current empty).
  void end_run();
  // A stop is requested (by the user, or by a reset as it begins): stop_flag true.
  void request_stop();
  // The stop request is withdrawn (as a start that the user asks for, or a reset, ends it):
  // stop_flag false.
  void withdraw_stop();

  // The run's stop test.
  bool stop_requested() const;
  // Blocks while a stop is requested. Returns true once none is, false as soon as `give_up` is
  // requested (at once when it already is).
  bool wait_while_stop_requested(std::stop_token give_up) const;

  // A reset holds the table from the moment no run is going until it has re-created it: while
  // it does, no run can begin. `begin_reset` waits until no run is going and no other reset
  // holds it, and marks it in the same holding; `end_reset` lets runs begin again.
  void begin_reset();
  void end_reset();

  indexer_snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  // Notified, under mutex_, when a run ends, a reset ends or the stop request is withdrawn.
  mutable std::condition_variable_any changed_;
  indexer_snapshot record_;  // guarded by mutex_
  bool resetting_ = false;   // guarded by mutex_
};

}  // namespace velmora::indexing

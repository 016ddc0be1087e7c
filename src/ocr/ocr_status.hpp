#pragma once
// The shared record of the text recognition pass: whether a pass is going, what it is doing and
// how fast it goes, and the stop request. Every change is made in one holding of the record's
// lock; readers get a copy. The stop request is also an atomic flag of its own, which the
// recognition engine polls while it reads a page.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::ocr {

struct ocr_snapshot {
  bool running = false;
  bool stop_requested = false;
  // The pass waits while the ordinary text of the library is being indexed.
  bool waiting_for_indexing = false;
  // Worker threads of this pass (or the last).
  int workers = 0;
  // The file of the page most recently begun, as `files.filename` holds it.
  std::string current;
  // Pages finished in this pass (or the last), and the seconds that took, waits left out.
  std::int64_t pages_this_pass = 0;
  double working_seconds = 0;
  // The failure that ended the last pass early, if any.
  std::string last_error;

  // Seconds per page as this pass has measured it, all workers together; nothing before the
  // first page is done.
  std::optional<double> seconds_per_page() const;
};

class ocr_status {
 public:
  // Test and mark in one holding: when no pass is going, marks a new one (counts cleared,
  // stop withdrawn) and returns true; otherwise changes nothing and returns false.
  bool begin_pass();
  // The pass has ended, by whatever way; `error` is empty unless a failure ended it.
  void end_pass(const std::string& error = {});

  void request_stop();
  void withdraw_stop();
  bool stop_requested() const { return stop_.load(std::memory_order_relaxed); }
  // For the recognition engine, which tests it from inside its work.
  const std::atomic<bool>& stop_flag() const { return stop_; }

  // The pass starts or ends a wait for indexing; the wait's time is not counted as work.
  void set_waiting_for_indexing(bool waiting);
  void set_current(const std::string& filename);
  void set_workers(int workers);
  // One more page finished (recognised, failed or passed over).
  void page_finished();

  ocr_snapshot snapshot() const;

 private:
  using clock = std::chrono::steady_clock;
  void count_work_locked(clock::time_point now);

  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  ocr_snapshot record_;           // guarded by mutex_; stop_requested mirrors stop_
  clock::time_point work_since_;  // guarded by mutex_: start of the working stretch counted last
};

}  // namespace velmora::ocr

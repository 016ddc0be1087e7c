#pragma once
// The heartbeat record: when the page last reported, and when the run began. Both are readings
// of a monotonic clock in seconds, so changes of the wall clock never move them.

#include <atomic>

namespace velmora::server {

// Seconds on the monotonic clock, fractions included. Only differences mean anything.
double monotonic_seconds();

class server_status {
 public:
  // Takes the two starting readings: `last_heartbeat` first, then `start_time`.
  server_status();
  server_status(const server_status&) = delete;
  server_status& operator=(const server_status&) = delete;

  // Stores a fresh clock reading as the latest heartbeat. Safe from any thread.
  void record_heartbeat();
  double last_heartbeat() const { return last_heartbeat_.load(); }
  double start_time() const { return start_time_; }
  // True once any heartbeat has been recorded.
  bool heartbeat_seen() const { return heartbeat_seen_.load(); }

  // Notes that no browser window could be opened: the user has to open the page by hand, and
  // the watchdog gives the first heartbeat longer to come. Safe from any thread.
  void record_launch_failed() { launch_failed_.store(true); }
  bool launch_failed() const { return launch_failed_.load(); }

 private:
  // Written by any request thread, read by the watchdog: one atomic access each.
  std::atomic<double> last_heartbeat_;
  // Written once in the constructor, before any other thread exists.
  const double start_time_;
  // Each written by one thread and read by the watchdog: one atomic access each.
  std::atomic<bool> heartbeat_seen_{false};
  std::atomic<bool> launch_failed_{false};
};

}  // namespace velmora::server

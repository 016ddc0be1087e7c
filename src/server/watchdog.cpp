#include "server/watchdog.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace velmora::server {

bool heartbeat_lost(double start_time, double last_heartbeat, double now) {
  if (now - start_time < grace_period_seconds) return false;
  return now - last_heartbeat > heartbeat_timeout_seconds;
}

bool page_lost(const server_status& status, double now) {
  if (status.launch_failed() && !status.heartbeat_seen())
    return now - status.start_time() >= unattended_first_heartbeat_seconds;
  return heartbeat_lost(status.start_time(), status.last_heartbeat(), now);
}

void monitor_shutdown(const server_status& status) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::duration<double>(watchdog_cycle_seconds));
    if (monotonic_seconds() - status.start_time() < grace_period_seconds) continue;
    if (page_lost(status, monotonic_seconds())) {
      // Files are replaced whole and SQLite keeps its own journal, so nothing needs closing.
      // _Exit runs no destructors, which other threads may still be using.
      std::_Exit(0);
    }
  }
}

}  // namespace velmora::server

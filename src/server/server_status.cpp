/*
 * Reads the steady clock as seconds and keeps the time of the latest heartbeat.
 */
#include "server/server_status.hpp"

#include <chrono>

namespace velmora::server {

double monotonic_seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

server_status::server_status()
    : last_heartbeat_(monotonic_seconds()), start_time_(monotonic_seconds()) {}

void server_status::record_heartbeat() {
  // The time goes before the flag, so whoever sees the flag set also finds a recorded heartbeat's
  // time.
  last_heartbeat_.store(monotonic_seconds());
  heartbeat_seen_.store(true);
}

}  // namespace velmora::server

#pragma once
// The page's heartbeats, for tests and benchmarks that keep a real server alive while they wait
// for its work: the server ends when they stop (server/watchdog.hpp).

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::testing {

class heartbeats {
 public:
  // Sends "GET /heartbeat" to 127.0.0.1:`port` at once and then every second, from a thread of
  // its own, as the page does: each on a connection of its own, with `cookie` (the page's token,
  // "velmora_page=...") when it is not empty. Nothing fails a test: a heartbeat that gets no
  // answer within 30 s, or no connection, is counted, and the next goes at its time.
  explicit heartbeats(int port, std::string cookie = {});
  // Stops the heartbeats; waits only for the one under way.
  ~heartbeats();
  heartbeats(const heartbeats&) = delete;
  heartbeats& operator=(const heartbeats&) = delete;

  // Heartbeats that got no answer, whatever its status.
  int unanswered() const { return unanswered_.load(); }

 private:
  std::atomic<int> unanswered_{0};
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: it stops and joins before the members it uses go
};

}  // namespace velmora::testing

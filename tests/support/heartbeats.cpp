/*
 * Sends requests from one thread until the destructor asks it to stop, counting those without an
 * answer.
 */
#include "support/heartbeats.hpp"

#include <chrono>

#include <httplib.h>

namespace velmora::testing {

heartbeats::heartbeats(int port, std::string cookie)
    : thread_([this, port, cookie = std::move(cookie)](std::stop_token stop) {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(std::chrono::seconds(30));
        client.set_read_timeout(std::chrono::seconds(30));
        if (!cookie.empty()) client.set_default_headers({{"Cookie", cookie}});
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
          // Only the wait needs the lock, so it is not held during a request.
          lock.unlock();
          if (!client.Get("/heartbeat")) ++unanswered_;
          lock.lock();
          // The predicate is never true, so only the elapsed second or a stop request ends the
          // wait.
          wake_.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
        }
      }) {}

heartbeats::~heartbeats() {
  thread_.request_stop();
  thread_.join();
}

}  // namespace velmora::testing

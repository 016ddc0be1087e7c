#pragma once
// The routes that the tests of the HTTP boundary serve beside the program's own: an echo of the
// query, the size of the body, an answer of any size, and one that blocks until the test
// releases it; and the helper that fills a lane with blocked requests.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/http_server.hpp"
#include "support/test_server.hpp"
#include "support/wait_until.hpp"

namespace velmora::server::boundary_tests {

inline std::atomic<bool> release_blocked{false};
inline std::atomic<std::size_t> blocked_now{0};

inline void query_echo(app_context&, const request& in, httplib::Response& res) {
  send_json(res, json{{"q", in.query("q").value_or("")}});
}

inline void body_size(app_context&, const request& in, httplib::Response& res) {
  send_json(res, json{{"size", in.http.body.size()}});
}

// An answer of "?n=" bytes, such as a large document.
inline void big_answer(app_context&, const request& in, httplib::Response& res) {
  res.set_content(std::string(std::stoul(in.query("n").value_or("0")), 'b'), "application/pdf");
}

inline void blocking(app_context&, const request&, httplib::Response& res) {
  ++blocked_now;
  testing::wait_until([] { return release_blocked.load(); }, std::chrono::seconds(60));
  --blocked_now;
  send_json(res, json{{"status", "ok"}});
}

inline const std::vector<route> test_routes = {
    {"/test/query", http_method::get, query_echo},
    {"/test/body", http_method::post, body_size},
    {"/test/block", http_method::get, blocking},
    {"/test/big", http_method::get, big_answer},
};

// Fills every place of the general lane with requests that block in their handler, and releases
// them when it ends.
class blocked_lane {
 public:
  blocked_lane(int port, std::size_t count) {
    release_blocked = false;
    for (std::size_t i = 0; i < count; ++i) {
      clients_.push_back(std::make_unique<testing::client_connection>(port));
      EXPECT_TRUE(clients_.back()->send(testing::get_request(port, "/test/block")));
    }
    testing::wait_until([count] { return blocked_now >= count; }, std::chrono::seconds(30));
    EXPECT_EQ(blocked_now, count) << "requests reached their handler";
  }
  ~blocked_lane() { release(); }
  void release() {
    release_blocked = true;
    for (auto& c : clients_) EXPECT_EQ(c->read_reply(std::chrono::seconds(30)).status, 200);
    clients_.clear();
  }

 private:
  std::vector<std::unique_ptr<testing::client_connection>> clients_;
};

}  // namespace velmora::server::boundary_tests

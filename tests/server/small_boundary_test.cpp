// The HTTP boundary of a server with one place in each lane: a heartbeat that finds none, heads
// and bodies that crawl, and answers read too slowly or at a steady pace.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/boundary_routes.hpp"
#include "server/http_server.hpp"
#include "support/test_server.hpp"
#include "support/wait_until.hpp"

namespace velmora::server {
namespace {

using namespace std::chrono_literals;
using namespace boundary_tests;
using testing::client_connection;
using testing::get_request;
using testing::http_reply;
using testing::send_request;
using testing::test_server;

// A server whose clients get one place in each lane and a second for their heads and bodies.
class small_boundary_test : public ::testing::Test {
 protected:
  static client_limits small() {
    client_limits limits;
    limits.connections = {16, 1, 1, 0};
    limits.head = 1s;
    limits.stream.body_time = 1s;
    limits.stream.answer_wait = 1s;
    return limits;
  }
  test_server server{test_routes, small()};
  int port() const { return server.port(); }
  std::string here() const { return "127.0.0.1:" + std::to_string(port()); }
};

TEST_F(small_boundary_test, a_heartbeat_that_finds_no_place_is_still_heard) {
  blocked_lane lane(port(), 1);
  const double before = server.status().last_heartbeat();
  EXPECT_EQ(send_request(port(), "GET", "/test/query?q=1").status, 503);
  EXPECT_EQ(server.status().last_heartbeat(), before);
  const http_reply beat = send_request(port(), "GET", "/heartbeat");
  EXPECT_EQ(beat.status, 503);
  EXPECT_EQ(beat.header("Connection"), "close");
  EXPECT_GT(server.status().last_heartbeat(), before);
}

TEST_F(small_boundary_test, heads_and_bodies_that_crawl_are_cut_off_at_their_deadline) {
  struct test_case {
    const char* name;
    std::string start;  // sent at once
    int expected;       // 0: closed without an answer
  };
  const std::vector<test_case> cases = {
      {"a head", "GET /heartbeat HTTP/1.1\r\nHost: " + here() + "\r\nX-Slow: ", 0},
      {"a body",
       "POST /test/body HTTP/1.1\r\nHost: " + here() +
           "\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n",
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client_connection client(port());
    ASSERT_TRUE(client.send(c.start));
    // A byte every 50 ms: each one resets no clock.
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
      while (!stop && client.send("x")) std::this_thread::sleep_for(50ms);
    });
    const auto start = std::chrono::steady_clock::now();
    const http_reply reply = client.read_reply(20s);
    const bool closed = reply.status != 0 || client.closed_by_server(20s);
    const auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    trickle.join();
    EXPECT_EQ(reply.status, c.expected);
    EXPECT_TRUE(closed);
    EXPECT_LT(took, 10s) << "the deadline moved with the bytes";
    EXPECT_GE(took, 900ms);
  }
  // Meanwhile and afterwards, others are served.
  EXPECT_EQ(send_request(port(), "GET", "/test/query?q=1").status, 200);
}

TEST_F(small_boundary_test, an_answer_read_too_slowly_is_dropped_and_its_place_freed) {
  constexpr std::size_t size = 64u << 20;
  client_connection slow(port(), false, 4096);
  ASSERT_TRUE(slow.send(get_request(port(), "/test/big?n=" + std::to_string(size))));
  // Its answer under way: before that, another request could take the place first and leave it
  // a refusal.
  const std::string answer_start = "HTTP/1.1 200";
  ASSERT_TRUE(testing::wait_until(
      [&] { return slow.peek(answer_start.size()).size() == answer_start.size(); }, 30s));
  ASSERT_EQ(slow.peek(answer_start.size()), answer_start);
  // While its answer waits for it, it holds the general lane's one place...
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  http_reply other;
  do {
    other = send_request(port(), "GET", "/test/query?q=1");
  } while (other.status == 200 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(other.status, 503);
  // ...until it is dropped.
  do {
    std::this_thread::sleep_for(50ms);
    other = send_request(port(), "GET", "/test/query?q=1");
  } while (other.status != 200 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(other.status, 200);
  // What it reads now ends short of the whole answer.
  const http_reply cut = slow.read_reply(30s);
  EXPECT_EQ(cut.status, 0) << "the whole answer came";
  EXPECT_TRUE(slow.closed_by_server(30s));
}

TEST_F(small_boundary_test, a_large_answer_read_at_a_steady_pace_is_never_dropped) {
  // 16 MiB taken 64 KiB at a time, every 10 ms: some 2.5 s, more than twice the answer's wait,
  // at about a hundred times its pace.
  constexpr std::size_t size = 16u << 20;
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  const int buffer_size = 64 * 1024;
  ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof(buffer_size));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port()));
  ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const std::string request =
      get_request(port(), "/test/big?n=" + std::to_string(size), "Connection: close\r\n");
  ASSERT_EQ(::send(sock, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string received;
  const auto start = std::chrono::steady_clock::now();
  std::vector<char> piece(64 * 1024);
  for (;;) {
    const ssize_t n = ::recv(sock, piece.data(), piece.size(), 0);
    if (n <= 0) break;
    received.append(piece.data(), static_cast<std::size_t>(n));
    std::this_thread::sleep_for(10ms);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(sock);
  const std::size_t head_end = received.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_TRUE(received.starts_with("HTTP/1.1 200"));
  EXPECT_EQ(received.size() - head_end - 4, size) << "the answer was cut off";
  EXPECT_GT(took, 1500ms) << "the reader was not as slow as meant";
}

}  // namespace
}  // namespace velmora::server

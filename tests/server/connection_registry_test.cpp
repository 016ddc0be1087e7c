// The bounds on connections: which waiting connection makes room for a newcomer, the lanes a
// request is answered in, and what stopping does. Each connection is a socket pair; a
// connection the registry closes shows as the end of the stream on the other socket.

#include "server/connection_registry.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::server {
namespace {

using state = connection_registry::state;
using lane = connection_registry::lane;

class socket_pair {
 public:
  socket_pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  ~socket_pair() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int server_side() const { return fds_[0]; }
  // True when the server side has been shut down.
  bool shut_down() const {
    pollfd p{fds_[1], POLLIN, 0};
    char byte = 0;
    return ::poll(&p, 1, 0) == 1 && ::recv(fds_[1], &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int fds_[2] = {-1, -1};
};

struct connection {
  socket_pair sockets;
  std::unique_ptr<connection_registry::entry> entry;
};

class connection_registry_test : public ::testing::Test {
 protected:
  // Three waiting, and one request in each lane.
  connection_registry registry{{3, 1, 1, 1}};
  std::vector<std::unique_ptr<connection>> connections;

  // Opens a connection and leaves it in `s` (busy: answering a request in the general lane);
  // returns its index.
  std::size_t open(state s, bool page = false) {
    auto c = std::make_unique<connection>();
    c->entry = std::make_unique<connection_registry::entry>(registry, c->sockets.server_side());
    if (page) c->entry->mark_page();
    if (s == state::busy) {
      EXPECT_EQ(c->entry->begin_request(false, false), lane::general);
    } else {
      c->entry->set_state(s);
    }
    // Readings of the clock must differ for "longest" to mean something.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    connections.push_back(std::move(c));
    return connections.size() - 1;
  }
  connection_registry::entry& entry(std::size_t i) { return *connections[i]->entry; }
  bool shut_down(std::size_t i) const { return connections[i]->sockets.shut_down(); }
};

TEST_F(connection_registry_test, makes_room_from_idle_then_reading_never_busy) {
  const std::size_t busy = open(state::busy);
  const std::size_t reading = open(state::reading);
  const std::size_t idle = open(state::idle);
  const std::size_t also_reading = open(state::reading);
  for (std::size_t i : {busy, reading, idle, also_reading}) EXPECT_TRUE(entry(i).admitted());
  // A request being answered takes no place among the waiting.
  EXPECT_EQ(registry.waiting_count(), 3u);
  EXPECT_EQ(registry.lane_count(lane::general), 1u);

  struct step {
    const char* name;
    std::size_t closed;  // the connection closed to make room
  };
  const std::vector<step> steps = {{"the idle one goes first", idle},
                                   {"then the one receiving its head longest", reading},
                                   {"then the next one", also_reading}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const std::size_t newcomer = open(state::reading);
    EXPECT_TRUE(entry(newcomer).admitted());
    EXPECT_TRUE(shut_down(s.closed));
    EXPECT_EQ(registry.waiting_count(), 3u);
  }
  EXPECT_FALSE(shut_down(busy));

  // A connection that ends makes room of its own; one whose answer is done waits again, and a
  // place is made for it.
  entry(connections.size() - 1).leave();
  EXPECT_EQ(registry.waiting_count(), 2u);
  entry(busy).set_state(state::idle);
  EXPECT_EQ(registry.lane_count(lane::general), 0u);
  EXPECT_EQ(registry.waiting_count(), 3u);
  open(state::reading);
  EXPECT_TRUE(shut_down(busy)) << "the idle one goes first";
}

TEST_F(connection_registry_test, the_longest_idle_goes_first) {
  const std::size_t oldest = open(state::idle);
  const std::size_t middle = open(state::idle);
  const std::size_t newest = open(state::idle);
  // Coming back to idle after a request counts from then on.
  entry(oldest).set_state(state::reading);
  entry(oldest).set_state(state::idle);
  open(state::idle);
  EXPECT_TRUE(shut_down(middle));
  EXPECT_FALSE(shut_down(newest));
  EXPECT_FALSE(shut_down(oldest));
}

TEST_F(connection_registry_test, the_pages_connections_go_last) {
  const std::size_t page_idle = open(state::idle, true);
  const std::size_t page_reading = open(state::reading, true);
  const std::size_t other = open(state::reading);
  // Each newcomer is another client's: after the other, the newcomers before it go, and the
  // page's only when nothing else waits.
  const std::size_t first_newcomer = open(state::reading);
  EXPECT_TRUE(shut_down(other));
  const std::size_t second_newcomer = open(state::reading);
  EXPECT_TRUE(shut_down(first_newcomer));
  EXPECT_FALSE(shut_down(page_idle));
  EXPECT_FALSE(shut_down(page_reading));
  entry(second_newcomer).leave();
  entry(page_reading).set_state(state::idle);
  open(state::reading, true);
  open(state::reading, true);
  EXPECT_TRUE(shut_down(page_idle)) << "the page's longest idle goes first among its own";
  EXPECT_FALSE(shut_down(page_reading));
}

TEST_F(connection_registry_test, each_request_finds_its_lane_or_none) {
  struct test_case {
    const char* name;
    bool from_page;
    bool heartbeat;
    lane expected;
  };
  // One place in each lane: each case takes one, and keeps it.
  const std::vector<test_case> cases = {
      {"the page's request in its lane", true, false, lane::page},
      {"the page's next one, its lane full, in the general lane", true, false, lane::general},
      {"another request with both full", false, false, lane::none},
      {"a heartbeat beside the general lane", false, true, lane::heartbeat},
      {"another heartbeat, every place taken", false, true, lane::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t i = open(state::reading);
    EXPECT_EQ(entry(i).begin_request(c.from_page, c.heartbeat), c.expected);
    if (c.expected != lane::none) {
      EXPECT_EQ(registry.lane_count(c.expected), 1u);
    }
  }
  // A refused request leaves its connection waiting; an answered one gives its place back.
  EXPECT_EQ(registry.waiting_count(), 2u);
  entry(0).set_state(state::idle);
  EXPECT_EQ(registry.lane_count(lane::page), 0u);
  EXPECT_EQ(entry(1).begin_request(true, false), lane::general) << "a busy one keeps its lane";
  entry(3).leave();
  EXPECT_EQ(registry.lane_count(lane::heartbeat), 0u);
}

TEST_F(connection_registry_test, stopping_ends_the_waiting_and_takes_no_more) {
  const std::size_t busy = open(state::busy);
  const std::size_t idle = open(state::idle);
  registry.stop();
  EXPECT_TRUE(registry.stopping());
  EXPECT_TRUE(shut_down(idle));
  EXPECT_FALSE(shut_down(busy));
  // The busy one, once answered, is shut as soon as it waits again.
  entry(busy).set_state(state::idle);
  EXPECT_TRUE(shut_down(busy));
  auto late = std::make_unique<connection>();
  late->entry = std::make_unique<connection_registry::entry>(registry, late->sockets.server_side());
  EXPECT_FALSE(late->entry->admitted());
}

}  // namespace
}  // namespace velmora::server

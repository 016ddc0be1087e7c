// The bound on connections served at once: which connection makes room for a newcomer, when a
// newcomer goes beside the bound, and what stopping does. Each connection is a socket pair; a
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
using admission = connection_registry::admission;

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
  connection_registry registry{3, 1};
  std::vector<std::unique_ptr<connection>> connections;

  // Opens a connection and leaves it in `s`; returns its index.
  std::size_t open(state s) {
    auto c = std::make_unique<connection>();
    c->entry = std::make_unique<connection_registry::entry>(registry, c->sockets.server_side());
    c->entry->set_state(s);
    // Readings of the clock must differ for "longest" to mean something.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    connections.push_back(std::move(c));
    return connections.size() - 1;
  }
  admission admitted(std::size_t i) const { return connections[i]->entry->admitted(); }
  bool shut_down(std::size_t i) const { return connections[i]->sockets.shut_down(); }
};

TEST_F(connection_registry_test, makes_room_from_idle_then_reading_never_busy) {
  const std::size_t busy = open(state::busy);
  const std::size_t reading = open(state::reading);
  const std::size_t idle = open(state::idle);
  for (std::size_t i : {busy, reading, idle}) EXPECT_EQ(admitted(i), admission::served);
  EXPECT_EQ(registry.served_count(), 3u);

  struct step {
    const char* name;
    std::size_t closed;  // the connection closed to make room
  };
  const std::vector<step> steps = {{"the idle one goes first", idle},
                                   {"then the one still reading its head", reading}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const std::size_t newcomer = open(state::busy);
    EXPECT_EQ(admitted(newcomer), admission::served);
    EXPECT_TRUE(shut_down(s.closed));
    EXPECT_EQ(registry.served_count(), 3u);
  }
  EXPECT_FALSE(shut_down(busy));

  // Every one is busy: one more goes beside the bound, and after it nothing.
  const std::size_t beside = open(state::busy);
  EXPECT_EQ(admitted(beside), admission::reserve);
  EXPECT_EQ(registry.reserve_count(), 1u);
  const std::size_t refused = open(state::busy);
  EXPECT_EQ(admitted(refused), admission::refused);

  // A connection that ends makes room of its own.
  connections[busy]->entry->leave();
  EXPECT_EQ(registry.served_count(), 2u);
  EXPECT_EQ(admitted(open(state::idle)), admission::served);
  connections[beside]->entry.reset();
  EXPECT_EQ(registry.reserve_count(), 0u);
}

TEST_F(connection_registry_test, the_longest_idle_goes_first) {
  const std::size_t oldest = open(state::idle);
  const std::size_t middle = open(state::idle);
  const std::size_t newest = open(state::idle);
  // Coming back to idle after a request counts from then on.
  connections[oldest]->entry->set_state(state::busy);
  connections[oldest]->entry->set_state(state::idle);
  open(state::idle);
  EXPECT_TRUE(shut_down(middle));
  EXPECT_FALSE(shut_down(newest));
  EXPECT_FALSE(shut_down(oldest));
}

TEST_F(connection_registry_test, stopping_ends_the_waiting_and_takes_no_more) {
  const std::size_t busy = open(state::busy);
  const std::size_t idle = open(state::idle);
  registry.stop();
  EXPECT_TRUE(registry.stopping());
  EXPECT_TRUE(shut_down(idle));
  EXPECT_FALSE(shut_down(busy));
  // The busy one, once answered, is shut as soon as it waits again.
  connections[busy]->entry->set_state(state::idle);
  EXPECT_TRUE(shut_down(busy));
  EXPECT_EQ(admitted(open(state::idle)), admission::refused);
}

}  // namespace
}  // namespace velmora::server

// Who opened a loopback connection: the system's table of TCP sockets read for the owner of the
// client's end, a real connection of this process, and, where the test may change its user, a
// connection from a process of another user.

#include "server/connection_owner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace velmora::server {
namespace {

// A listening socket on 127.0.0.1 at a port the system chooses.
class listener {
 public:
  listener() {
    sock_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 in the zeroed address, which makes bind take a free one. getsockname then
    // writes the chosen port over the same struct, in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(sock_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(sock_, 4), 0);
    ::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~listener() { ::close(sock_); }
  int accept_one() const { return ::accept(sock_, nullptr, nullptr); }
  int port() const { return port_; }

 private:
  int sock_ = -1;
  int port_ = 0;
};

// Returns a connected socket that the caller has to close, or -1 with nothing left open.
int connect_to(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

// Rows 1 and 2 are the two ends of one connection: the same pair of addresses, swapped. Only the
// order of local and remote tells the client's owner, 117, from the server's, 1000.
TEST(connection_owner, the_table_gives_the_owner_of_the_clients_end) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 1 1\n"
      "   1: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000 0 2 1\n"
      "   2: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000   117 0 3 1\n"
      "   3: 0100007F:D432 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 bogus 0 4 1\n"
      "   4: 0100007F:D433 0100007F:1F90 01\n";
  struct test_case {
    const char* name;
    const char* local;
    const char* remote;
    // Empty when no row matches both ends, or when the matching row has no readable uid.
    std::optional<unsigned long> owner;
  };
  const test_case cases[] = {
      {"the client's end", "0100007F:D431", "0100007F:1F90", 117},
      {"the server's end of the same connection", "0100007F:1F90", "0100007F:D431", 1000},
      {"no such connection", "0100007F:D439", "0100007F:1F90", std::nullopt},
      {"the ends the other way round do not match", "0100007F:1F90", "0100007F:D439", std::nullopt},
      {"an owner that is no number", "0100007F:D432", "0100007F:1F90", std::nullopt},
      {"a line cut short", "0100007F:D433", "0100007F:1F90", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tcp_table_owner(table, c.local, c.remote), c.owner);
  }
  EXPECT_EQ(tcp_table_owner("", "0100007F:D431", "0100007F:1F90"), std::nullopt);
}

TEST(connection_owner, a_connection_of_this_user_is_known_as_such) {
  const listener server;
  // Connecting before accepting works on one thread because the system completes the connection
  // into the listener's queue; accept_one then takes it from there.
  const int client = connect_to(server.port());
  ASSERT_GE(client, 0);
  const int accepted = server.accept_one();
  ASSERT_GE(accepted, 0);
  EXPECT_TRUE(peer_is_same_user(accepted));
  ::close(client);
  ::close(accepted);
  // Not a connection at all.
  EXPECT_FALSE(peer_is_same_user(-1));
}

TEST(connection_owner, a_connection_from_another_user_is_not) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may start a process as another user";
  const listener server;
  // The listener exists before the fork, so the child cannot connect too early.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The group is changed first, since after setuid the process may no longer change it. The child
  // leaves through _exit, so no destructor or exit handler of the test program runs twice.
  if (child == 0) {
    // As "nobody": connect, wait for the server to close, and end.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // Opened after the change of user, so the socket belongs to the new user and not to root.
    const int sock = connect_to(server.port());
    if (sock < 0) ::_exit(3);
    // The read keeps the client's end open while the parent checks its owner. It returns once the
    // parent closes the accepted socket, of which the child holds no copy.
    char byte = 0;
    (void)::recv(sock, &byte, 1, 0);
    ::_exit(0);
  }
  const int accepted = server.accept_one();
  ASSERT_GE(accepted, 0);
  EXPECT_FALSE(peer_is_same_user(accepted));
  ::close(accepted);
  // Waiting comes after the close, because the child ends only when its read does. An exit code of
  // 2 means the change of user failed, and 3 the connection.
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace velmora::server

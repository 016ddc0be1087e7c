/*
 * Lets the system pick a port: a loopback TCP socket is bound, its assigned number read back and
 * the socket closed. Platform differences stay in the aliases and the Windows guard, so the probe
 * is written once.
 */
#include "server/free_port.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace velmora::server {

namespace {

#ifdef _WIN32
using socket_handle = SOCKET;
constexpr socket_handle no_socket = INVALID_SOCKET;
void close_socket(socket_handle s) { ::closesocket(s); }
using address_length = int;
#else
using socket_handle = int;
constexpr socket_handle no_socket = -1;
void close_socket(socket_handle s) { ::close(s); }
using address_length = socklen_t;
#endif

#ifdef _WIN32
// Windows sockets work only between WSAStartup and its WSACleanup; the calls are counted, so
// this holds whether or not the HTTP library has started them already.
class socket_library {
 public:
  socket_library() {
    WSADATA data{};
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~socket_library() {
    // Only a successful WSAStartup may be paired with a cleanup.
    if (started_) ::WSACleanup();
  }

 private:
  bool started_ = false;
};
#endif

}  // namespace

int get_free_port() {
#ifdef _WIN32
  // Declared before the probe so that it is destroyed on return, after the socket has been closed.
  const socket_library sockets;
#endif
  const socket_handle probe = ::socket(AF_INET, SOCK_STREAM, 0);
  if (probe == no_socket) return fallback_port;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int port = fallback_port;
  address_length length = sizeof(address);
  // getsockname overwrites the requested port 0 with the assigned one; if either call fails, the
  // fallback stays.
  if (::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    // The port is in network byte order: unconverted, 5000 (0x1388) would read as 34835 (0x8813)
    // on a little-endian machine.
    port = ntohs(address.sin_port);
  }
  close_socket(probe);
  return port;
}

}  // namespace velmora::server

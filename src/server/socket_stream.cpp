/*
 * Moves one connection's bytes through a non-blocking socket, with poll doing the waiting against
 * deadlines. Received bytes gather in one buffer: receive_head scans them for a head, replace_head
 * swaps in the text httplib is to read and starts the body's clock, and read then hands out first
 * the head and after it the body. What lies beyond the current request stays buffered for the
 * next. Answers are sent straight from the caller's memory; only when the socket is full does
 * wait_writable wait, and it charges that time to an allowance that receive_head renews for each
 * request.
 */
#include "server/socket_stream.hpp"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace velmora::server {

namespace {

// Bytes taken from the socket at once.
constexpr std::size_t receive_piece = 16 * 1024;
// Read bytes are dropped from the front of the buffer once this many have piled up.
constexpr std::size_t compact_after = 64 * 1024;

#ifdef _WIN32
int poll_one(socket_t sock, short events, int timeout_ms) {
  WSAPOLLFD p{};
  p.fd = sock;
  p.events = events;
  return ::WSAPoll(&p, 1, timeout_ms);
}
constexpr short readable_events = POLLRDNORM;
constexpr short writable_events = POLLWRNORM;
bool interrupted() { return ::WSAGetLastError() == WSAEINTR; }
bool would_block() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }
void make_non_blocking(socket_t sock) {
  u_long on = 1;
  ::ioctlsocket(sock, FIONBIO, &on);
}
// Winsock takes lengths as int, so larger sizes are cut to 1 GiB. The count returned tells the
// caller how far it got.
long receive(socket_t sock, char* into, std::size_t size) {
  return ::recv(sock, into, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}
long send_bytes(socket_t sock, const char* from, std::size_t size) {
  return ::send(sock, from, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}
constexpr int shut_sending = SD_SEND;
constexpr int shut_both = SD_BOTH;
using address_length = int;
#else
int poll_one(socket_t sock, short events, int timeout_ms) {
  pollfd p{sock, events, 0};
  return ::poll(&p, 1, timeout_ms);
}
constexpr short readable_events = POLLIN;
constexpr short writable_events = POLLOUT;
bool interrupted() { return errno == EINTR; }
bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }
void make_non_blocking(socket_t sock) {
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
  const int flags = ::fcntl(sock, F_GETFL, 0);
  if (flags >= 0) ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
}
long receive(socket_t sock, char* into, std::size_t size) { return ::recv(sock, into, size, 0); }
long send_bytes(socket_t sock, const char* from, std::size_t size) {
  // A client that went away must not end the process with SIGPIPE.
  return ::send(sock, from, size, MSG_NOSIGNAL);
}
constexpr int shut_sending = SHUT_WR;
constexpr int shut_both = SHUT_RDWR;
using address_length = socklen_t;
#endif

// The time left as a poll timeout. A deadline that has passed gives 0, a look without waiting,
// since a negative timeout would make poll wait forever; the upper bound keeps the value within an
// int. Fractions are cut off, so 0.9 ms left also gives 0.
int milliseconds_until(socket_stream::clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - socket_stream::clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
}

// Waits until the socket is ready for `events` or `deadline` passes; a signal does not cut the
// wait short. True when ready (a closed or failed socket counts as ready: the next call says).
bool wait_until(socket_t sock, short events, socket_stream::clock::time_point deadline) {
  for (;;) {
    // The timeout is worked out anew each round, so that repeated signals cannot stretch the wait
    // past the deadline.
    const int ready = poll_one(sock, events, milliseconds_until(deadline));
    if (ready > 0) return true;
    if (ready == 0 || !interrupted()) return false;
  }
}

// Gives the peer's or the local address in numeric form, without a name lookup. On failure `ip`
// and `port` keep what the caller put in them.
void address_of(bool peer, socket_t sock, std::string& ip, int& port) {
  sockaddr_storage address{};
  address_length length = sizeof(address);
  sockaddr* any = reinterpret_cast<sockaddr*>(&address);
  const int failed = peer ? ::getpeername(sock, any, &length) : ::getsockname(sock, any, &length);
  if (failed != 0) return;
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (::getnameinfo(any, length, host, sizeof(host), service, sizeof(service),
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(service);
  }
}

}  // namespace

// The body deadline set here is only a starting value: replace_head sets it anew for each request.
socket_stream::socket_stream(socket_t sock, const stream_limits& limits)
    : sock_(sock), limits_(limits), body_deadline_(clock::now() + limits.body_time) {
  make_non_blocking(sock);
}

bool socket_stream::is_readable() const {
  // Buffered bytes are asked about first, because poll sees only what is still in the socket.
  return unread() > 0 || wait_until(sock_, readable_events, body_deadline_);
}

bool socket_stream::is_writable() const {
  // httplib asks before each piece of an answer; the wait itself is the write's.
  return !answer_too_slow_;
}

socket_stream::fill_result socket_stream::fill(clock::time_point deadline) {
  // A fully read buffer is emptied at no cost. Otherwise the unread bytes are moved to the front
  // only after 64 KiB have been read, so that small reads do not each pay for a move.
  if (read_pos_ == buffer_.size()) {
    buffer_.clear();
    read_pos_ = 0;
  } else if (read_pos_ >= compact_after) {
    buffer_.erase(0, read_pos_);
    read_pos_ = 0;
  }
  for (;;) {
    if (!wait_until(sock_, readable_events, deadline)) return fill_result::timed_out;
    const std::size_t old_size = buffer_.size();
    // The buffer grows by a whole piece, is received into in place and is then cut to what came.
    // With 100 bytes held and 300 arriving it goes from 100 to 16484 and then to 400; a failed
    // receive cuts it back to 100.
    buffer_.resize(old_size + receive_piece);
    const long n = receive(sock_, buffer_.data() + old_size, receive_piece);
    buffer_.resize(old_size + static_cast<std::size_t>(std::max(n, 0L)));
    if (n > 0) return fill_result::data;
    // A socket reported ready may still have nothing to give, and then the wait starts again with
    // the same deadline. Other errors count as closed, so callers do not tell a reset from an
    // orderly end.
    if (n == 0 || (!interrupted() && !would_block())) return fill_result::closed;
  }
}

ssize_t socket_stream::read(char* ptr, size_t size) {
  // The budget is checked before any wait, and the head is exempt from it. With a budget of 1000,
  // the read after the 1000th body byte fails whether or not more bytes have come.
  if (head_left_ == 0 && body_read_ >= budget_) {
    over_budget_ = true;
    return -1;
  }
  if (unread() == 0) {
    switch (fill(body_deadline_)) {
      case fill_result::data:
        break;
      case fill_result::closed:
        return 0;
      case fill_result::timed_out:
        return -1;
    }
  }
  // A read stays within the head or within the body, so that each is counted apart.
  const std::uint64_t allowed = head_left_ > 0 ? head_left_ : budget_ - body_read_;
  // The smallest of three bounds: the caller's space, the bytes at hand and what is left of the
  // head or budget. With 200 bytes of head left, 500 unread and space for 4096, this read gives
  // 200 and the next one 300 of the body.
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::min(size, unread()), allowed));
  std::memcpy(ptr, buffer_.data() + read_pos_, n);
  read_pos_ += n;
  if (head_left_ > 0) {
    head_left_ -= n;
  } else {
    body_read_ += n;
  }
  return static_cast<ssize_t>(n);
}

bool socket_stream::wait_writable() {
  if (answer_too_slow_) return false;
  // What the socket's own buffer holds has not reached the client: only what lies beyond it
  // counts as taken.
  int buffer_size = 0;
  address_length size_length = sizeof(buffer_size);
  if (::getsockopt(sock_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&buffer_size),
                   &size_length) == 0 &&
      buffer_size > 0) {
    // Keeping the largest size seen errs towards counting fewer bytes as taken by the client.
    send_buffer_ = std::max(send_buffer_, static_cast<std::uint64_t>(buffer_size));
  }
  const std::uint64_t taken = answer_written_ > send_buffer_ ? answer_written_ - send_buffer_ : 0;
  // With the default limits, an answer of which the client has taken 1048576 bytes may wait 15 s
  // plus 1048576 / 65536 = 16 s, 31 s in all.
  const auto allowed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(limits_.answer_wait) +
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(
          static_cast<double>(taken) / static_cast<double>(limits_.answer_rate)));
  const auto start = clock::now();
  const bool ready = answer_waited_ < allowed &&
                     wait_until(sock_, writable_events, start + (allowed - answer_waited_));
  // Waits that succeed are charged too, so many short ones draw on the same allowance as a single
  // long one.
  answer_waited_ += clock::now() - start;
  // Stays set until the next receive_head, so every later write of this answer fails at once.
  if (!ready) answer_too_slow_ = true;
  return ready;
}

// Sends first and waits only when the socket refuses, so a client that keeps up costs no poll. It
// may take fewer than `size` bytes; write_all goes on from there.
ssize_t socket_stream::write(const char* ptr, size_t size) {
  if (answer_too_slow_) return -1;
  for (;;) {
    const long n = send_bytes(sock_, ptr, size);
    if (n >= 0) {
      answer_written_ += static_cast<std::uint64_t>(n);
      return static_cast<ssize_t>(n);
    }
    if (interrupted()) continue;
    if (!would_block() || !wait_writable()) return -1;
  }
}

bool socket_stream::write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(text.data(), text.size());
    // Zero counts as failure too, since going on without progress would loop forever.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void socket_stream::get_remote_ip_and_port(std::string& ip, int& port) const {
  address_of(true, sock_, ip, port);
}

void socket_stream::get_local_ip_and_port(std::string& ip, int& port) const {
  address_of(false, sock_, ip, port);
}

bool socket_stream::wait_for_request(std::chrono::milliseconds timeout) {
  return unread() > 0 || fill(clock::now() + timeout) == fill_result::data;
}

socket_stream::head_result socket_stream::receive_head(head_scanner& scanner,
                                                       clock::time_point deadline) {
  // A new request: its answer, or the refusal of its head, has all its time before it.
  answer_waited_ = std::chrono::nanoseconds(0);
  answer_written_ = 0;
  answer_too_slow_ = false;
  for (;;) {
    // Scanning comes before receiving, so a pipelined head already in the buffer is found without
    // a wait. The view is made anew each round because fill may move or reallocate the buffer.
    switch (scanner.scan(std::string_view(buffer_).substr(read_pos_))) {
      case head_scan::complete:
        return head_result::complete;
      case head_scan::request_line_too_long:
        return head_result::request_line_too_long;
      case head_scan::headers_too_large:
        return head_result::headers_too_large;
      case head_scan::incomplete:
        break;
    }
    switch (fill(deadline)) {
      case fill_result::data:
        break;
      case fill_result::closed:
        return head_result::closed;
      case fill_result::timed_out:
        return head_result::timed_out;
    }
  }
}

// The view points into the buffer and holds only until the next fill or replace_head.
std::string_view socket_stream::unread_prefix(std::size_t length) const {
  return std::string_view(buffer_).substr(read_pos_, length);
}

// `text` may differ in length from what it replaces: a head of 300 bytes replaced by 120 leaves
// head_left_ at 120, and the body bytes behind it follow unchanged. The budget is not reset here;
// it stays as last set.
void socket_stream::replace_head(std::size_t length, std::string text) {
  buffer_.replace(read_pos_, length, text);
  head_left_ = text.size();
  body_read_ = 0;
  over_budget_ = false;
  body_deadline_ = clock::now() + limits_.body_time;
}

void socket_stream::close_gently(std::chrono::milliseconds linger) {
  ::shutdown(sock_, shut_sending);
  // One deadline covers the whole drain, so a client that keeps sending cannot prolong it.
  const auto deadline = clock::now() + linger;
  char scratch[receive_piece];
  while (wait_until(sock_, readable_events, deadline)) {
    const long n = receive(sock_, scratch, sizeof(scratch));
    if (n == 0 || (n < 0 && !interrupted() && !would_block())) break;
  }
}

// Lingering switched on with a time of zero makes close drop unsent data and reset. It only sets
// the option, so it has to come before close_connection.
void socket_stream::reset_on_close() {
  linger at_once{};
  at_once.l_onoff = 1;
  at_once.l_linger = 0;
  ::setsockopt(sock_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&at_once),
               sizeof(at_once));
}

void shutdown_connection(socket_t sock) { ::shutdown(sock, shut_both); }

// A Winsock socket is not a file descriptor and has a closing call of its own.
void close_connection(socket_t sock) {
#ifdef _WIN32
  ::closesocket(sock);
#else
  ::close(sock);
#endif
}

}  // namespace velmora::server

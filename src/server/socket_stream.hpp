#pragma once
// httplib's Stream over one accepted connection, kept for the connection's whole life. httplib's
// own stream is made anew for each request and drops what it had read ahead, which loses
// pipelined requests; and before each write it peeks for unread bytes, so that a client that
// has closed its sending side never gets its answer. This one keeps every byte until it is
// read, and writes whenever the socket takes bytes.
//
// Its waits are bounded per request, not per read or write, so that a client that sends or
// takes a byte now and then holds its connection no longer than one that sends nothing: a
// request's body must have come by a deadline, and an answer may wait for its client only so
// long, and a little longer for each piece the client has taken.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <httplib.h>

#include "server/request_head.hpp"

namespace velmora::server {

// How long a request's body and its answer may take.
struct stream_limits {
  // The whole body, counted from the end of its head.
  std::chrono::milliseconds body_time{std::chrono::seconds(10)};
  // The time an answer may spend waiting for its client to take bytes: `answer_wait`, and one
  // second more for every `answer_rate` bytes the client has taken (those past what the
  // socket's send buffer holds). A reader of one byte a second is dropped after about
  // `answer_wait`; one that takes a large document at any reasonable speed never is.
  std::chrono::milliseconds answer_wait{std::chrono::seconds(15)};
  std::uint64_t answer_rate = 64 * 1024;
};

class socket_stream final : public httplib::Stream {
 public:
  using clock = std::chrono::steady_clock;

  // Makes the socket non-blocking: every wait is one of this stream's own, with its deadline.
  socket_stream(socket_t sock, const stream_limits& limits);
  socket_stream(const socket_stream&) = delete;
  socket_stream& operator=(const socket_stream&) = delete;

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

  // Waits up to `timeout` for the first byte of the next request; at once when it has come
  // already. False when the client closed, the socket failed or nothing came.
  bool wait_for_request(std::chrono::milliseconds timeout);

  enum class head_result { complete, closed, timed_out, request_line_too_long, headers_too_large };
  // Receives until `scanner` finds the end of the head that begins with the unread bytes, or a
  // bound it passes, or `deadline`. Nothing past the bytes that decided it is waited for. Starts
  // a request: its answer's time begins anew.
  head_result receive_head(head_scanner& scanner, clock::time_point deadline);
  // The first `length` unread bytes: the head that `receive_head` found.
  std::string_view unread_prefix(std::size_t length) const;
  // Puts `text` in the place of the first `length` unread bytes, for httplib to read instead,
  // and starts the count of the request's body bytes and its body's time.
  void replace_head(std::size_t length, std::string text);

  // Bytes that reads have taken past the head of the current request.
  std::uint64_t body_bytes_read() const { return body_read_; }
  // A read past `budget` bytes of body fails, and `over_budget` says so from then on.
  void set_body_budget(std::uint64_t budget) { budget_ = budget; }
  bool over_budget() const { return over_budget_; }

  // True once an answer waited for its client past its time: the connection is to be dropped.
  bool answer_too_slow() const { return answer_too_slow_; }

  // Writes all of `text` within the answer's time; false when it could not.
  bool write_all(std::string_view text);

  // Ends the connection without losing what was sent: the sending side is shut, and what the
  // client still sends is read and dropped until it closes or `linger` has passed. Closing with
  // unread bytes would reset the connection, and the client could lose the answer.
  void close_gently(std::chrono::milliseconds linger);
  // Makes the coming close reset the connection: what waits unsent in the socket's buffer, for
  // a client that does not take it, is dropped at once instead of being kept by the system.
  void reset_on_close();

 private:
  enum class fill_result { data, closed, timed_out };
  // Receives what has come, waiting until `deadline` for the first byte.
  fill_result fill(clock::time_point deadline);
  std::size_t unread() const { return buffer_.size() - read_pos_; }
  // Waits until the client can take bytes, within what is left of the answer's time.
  bool wait_writable();

  socket_t sock_;
  stream_limits limits_;
  clock::time_point body_deadline_;
  std::chrono::nanoseconds answer_waited_{0};  // waited for the client within this answer
  std::uint64_t answer_written_ = 0;           // bytes of this answer the socket took
  std::uint64_t send_buffer_ = 0;              // the largest the socket's send buffer was seen
  bool answer_too_slow_ = false;
  std::string buffer_;  // bytes received; those from `read_pos_` on are unread
  std::size_t read_pos_ = 0;
  std::size_t head_left_ = 0;  // bytes of the current head still unread
  std::uint64_t body_read_ = 0;
  std::uint64_t budget_ = UINT64_MAX;
  bool over_budget_ = false;
};

// Shuts both directions of a connection down, so that whatever its thread waits for ends at
// once. The socket stays open until its own thread closes it.
void shutdown_connection(socket_t sock);
// Closes the socket of a connection.
void close_connection(socket_t sock);

}  // namespace velmora::server

/*
 * Runs the HTTP server inside the test process and talks to it over plain sockets, so that tests
 * see the bytes of an answer as they came. Received bytes gather in a string until parse_head
 * finds a whole head in it and says where the body starts and how long it is. send_raw does this
 * for a single exchange on a socket of its own, while client_connection keeps surplus bytes in
 * pending_ so that several answers can be read in turn. The remaining functions build request text
 * or pick values out of replies.
 */
#include "support/test_server.hpp"

#include <cctype>
#include <chrono>
#include <optional>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "server/routes.hpp"
#include "support/wait_until.hpp"
#include "text/text_rules.hpp"

namespace velmora::testing {

namespace {

std::vector<server::route> with_program_routes(std::vector<server::route> extra) {
  const auto table = server::route_table();
  std::vector<server::route> all(table.begin(), table.end());
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

server::app_context make_context(const temp_dir& dir) {
  server::app_context context;
  auto& l = context.locations;
  l.BASE_DIR = dir / "app";
  l.STATIC_FOLDER = l.BASE_DIR / "static";
  l.TEMPLATE_FOLDER = l.BASE_DIR / "templates";
  l.DATA_DIR = dir / "data";
  l.DB_PATH = l.DATA_DIR / "library.db";
  l.CONFIG_FILE = l.DATA_DIR / "config.json";
  l.TREE_FILE = l.DATA_DIR / "tree.json";
  // Only the folders are made: the database, config and tree files are named above but do not
  // exist when the server starts.
  for (const auto& folder : {l.STATIC_FOLDER, l.TEMPLATE_FOLDER, l.DATA_DIR}) {
    std::filesystem::create_directories(folder);
  }
  return context;
}

}  // namespace

test_server::test_server(std::vector<server::route> extra_routes,
                         const server::client_limits& limits)
    : context_(make_context(dir_)),
      server_(context_, with_program_routes(std::move(extra_routes)), limits) {
  // This is set before the serving thread starts, so a handler running on that thread already
  // finds the status record.
  context_.status = &status_;
  port_ = server_.bind_any_port();
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  serving_ = std::thread([this] { server_.listen(); });
  // listen() blocks on its own thread, so the constructor waits here until the server reports that
  // it runs; a test can then connect as soon as it has the object.
  if (!wait_until([this] { return server_.is_running(); }, std::chrono::seconds(10),
                  std::chrono::milliseconds(1))) {
    throw std::runtime_error("server did not start");
  }
}

test_server::~test_server() {
  // stop() has to come before join(): the thread ends only when listen() returns. Both happen
  // before the members are destroyed, so the thread does not outlive the server and context it
  // uses.
  server_.stop();
  serving_.join();
}

bool http_reply::has_header(std::string_view name) const {
  // parse_head stores names in lower case, so the name asked for must be lowered too or
  // "Content-Length" would never match.
  return headers.count(text::ascii_lower(name)) > 0;
}

std::string http_reply::header(std::string_view name) const {
  const auto it = headers.find(text::ascii_lower(name));
  return it == headers.end() ? std::string() : it->second;
}

namespace {

// The largest size_t value, which no received body can reach, marks a body that ends only when the
// connection closes.
constexpr std::size_t unknown_length = std::string::npos;

// The status, headers and body length of an answer whose head is complete in `raw`.
bool parse_head(const std::string& raw, bool head_request, http_reply& reply,
                std::size_t& body_start, std::size_t& body_length) {
  const std::size_t head_end = raw.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters with the status at positions 9 to 11, so a shorter text cannot
  // hold one. Returning false leaves the reply and both outputs untouched, and the caller tries
  // again with more bytes.
  if (raw.size() < 12 || head_end == std::string::npos) return false;
  reply.status = std::stoi(raw.substr(9, 3));
  reply.headers.clear();
  // Header lines start after the status line. With no headers this already lies beyond head_end,
  // and the loop does not run.
  std::size_t line_start = raw.find("\r\n") + 2;
  while (line_start < head_end) {
    const std::size_t line_end = raw.find("\r\n", line_start);
    const std::string line = raw.substr(line_start, line_end - line_start);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::size_t value_start = colon + 1;
      while (value_start < line.size() && line[value_start] == ' ') ++value_start;
      // The map is a multimap, so a repeated header such as Set-Cookie keeps every one of its
      // values.
      reply.headers.emplace(text::ascii_lower(line.substr(0, colon)), line.substr(value_start));
    }
    line_start = line_end + 2;
  }
  body_start = head_end + 4;
  // These answers have no body even when they carry a Content-Length; waiting for the announced
  // bytes would last until the deadline.
  if (head_request || reply.status == 304 || reply.status == 204) {
    body_length = 0;
  } else if (reply.has_header("Content-Length")) {
    body_length = std::stoul(reply.header("Content-Length"));
  } else {
    body_length = unknown_length;
  }
  return true;
}

}  // namespace

http_reply send_raw(int port, std::string_view bytes, std::chrono::milliseconds linger) {
  http_reply reply;
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) {
    ADD_FAILURE() << "socket failed";
    return reply;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(sock);
    ADD_FAILURE() << "connect failed";
    return reply;
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole test process.
    const ssize_t n = ::send(sock, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before it has read everything
    sent += static_cast<std::size_t>(n);
  }

  const bool head_request = bytes.starts_with("HEAD ");
  std::string raw;
  std::size_t body_start = 0;
  std::size_t body_length = unknown_length;
  bool have_head = false;
  bool complete = false;
  // One deadline covers the whole answer, so a server that trickles bytes cannot prolong the wait.
  // Once the answer is complete, it is replaced by the end of the linger time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    pollfd p{sock, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[65536];
    const ssize_t n = ::recv(sock, buffer, sizeof(buffer), 0);
    if (n <= 0) {
      if (have_head && body_length == unknown_length)
        complete = true;  // the body ran until the close
      break;
    }
    raw.append(buffer, static_cast<std::size_t>(n));
    if (!have_head) have_head = parse_head(raw, head_request, reply, body_start, body_length);
    // With a head of 40 bytes and a Content-Length of 5, the answer is complete at 45 bytes.
    // Testing !complete first makes the linger time start just once, however many bytes follow.
    if (!complete && have_head && body_length != unknown_length &&
        raw.size() >= body_start + body_length) {
      complete = true;
      deadline = std::chrono::steady_clock::now() + linger;
    }
  }
  ::close(sock);
  if (!complete) {
    ADD_FAILURE() << "no complete answer within 30 s; got: " << raw;
    // The head may have been parsed already, so the status is reset to keep a broken answer from
    // passing for a good one.
    reply.status = 0;
    return reply;
  }
  // A body that ran until the close takes everything after the head, which leaves `after` empty.
  const std::size_t length = body_length == unknown_length ? raw.size() - body_start : body_length;
  reply.body = raw.substr(body_start, length);
  reply.after = raw.substr(body_start + length);
  return reply;
}

http_reply send_request(int port, std::string_view method, std::string_view target,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view body) {
  bool has_host = false;
  bool has_connection = false;
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) {
    has_host = has_host || text::ascii_lower(name) == "host";
    has_connection = has_connection || text::ascii_lower(name) == "connection";
    text += name + ": " + value + "\r\n";
  }
  if (!has_host) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!has_connection) text += "Connection: close\r\n";
  // A POST without a body still announces a length of 0, which tells the server not to expect one.
  if (!body.empty() || method == "POST")
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return send_raw(port, text);
}

client_connection::client_connection(int port, bool quiet, int receive_buffer) {
  sock_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // The buffer size must be set before connecting, because TCP settles its window scaling during
  // the handshake.
  if (sock_ >= 0 && receive_buffer > 0) {
    ::setsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (sock_ < 0 ||
      ::connect(sock_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (!quiet) ADD_FAILURE() << "cannot connect to port " << port;
    if (sock_ >= 0) ::close(sock_);
    // From here on -1 stands for "no connection", and the other methods test for it before they
    // use the socket.
    sock_ = -1;
  }
}

client_connection::~client_connection() {
  if (sock_ >= 0) ::close(sock_);
}

bool client_connection::send(std::string_view bytes) {
  std::size_t sent = 0;
  while (sock_ >= 0 && sent < bytes.size()) {
    const ssize_t n = ::send(sock_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  // Without a connection the loop is skipped, and this gives false even for empty `bytes`.
  return sock_ >= 0;
}

void client_connection::shut_sending() {
  if (sock_ >= 0) ::shutdown(sock_, SHUT_WR);
}

http_reply client_connection::read_reply(std::chrono::milliseconds timeout, bool head_request) {
  http_reply reply;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t body_start = 0;
  std::size_t body_length = unknown_length;
  bool have_head = false;
  bool closed = false;
  for (;;) {
    // Bytes left from an earlier read are tried before the socket is, so an answer that arrived
    // together with the previous one is returned without waiting.
    if (!have_head) have_head = parse_head(pending_, head_request, reply, body_start, body_length);
    if (have_head && body_length != unknown_length && pending_.size() >= body_start + body_length)
      break;
    if (have_head && body_length == unknown_length && closed) {
      body_length = pending_.size() - body_start;
      break;
    }
    // On failure pending_ keeps what has arrived, so a later call can go on with the same answer.
    if (closed || sock_ < 0) return http_reply{};
    pollfd p{sock_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      return http_reply{};
    char buffer[65536];
    const ssize_t n = ::recv(sock_, buffer, sizeof(buffer), 0);
    if (n <= 0) {
      // The loop goes round once more after the close, since the close itself may complete a body
      // of unknown length.
      closed = true;
    } else {
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  reply.body = pending_.substr(body_start, body_length);
  // Only this answer is removed. If two answers of 100 bytes came in one recv, the second 100
  // bytes stay for the next call.
  pending_.erase(0, body_start + body_length);
  return reply;
}

bool client_connection::closed_by_server(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (sock_ >= 0) {
    pollfd p{sock_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is worked out anew on each round, so data that keeps coming does not extend
    // the timeout.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[65536];
    // Both an orderly end (0) and an error such as a reset (-1) count as the server ending the
    // connection.
    if (::recv(sock_, buffer, sizeof(buffer), 0) <= 0) return true;
  }
  return false;
}

bool client_connection::answered_or_closed() const {
  if (sock_ < 0) return true;
  pollfd p{sock_, POLLIN, 0};
  // poll also reports a socket whose peer has closed as ready, so one call covers both data and
  // the end of the connection.
  return ::poll(&p, 1, 0) == 1;
}

std::string client_connection::peek(std::size_t count) const {
  std::string seen = pending_.substr(0, count);
  if (sock_ < 0 || seen.size() == count) return seen;
  std::string more(count - seen.size(), '\0');
  // MSG_PEEK leaves the bytes in the socket, and MSG_DONTWAIT returns at once when there are none.
  // With 3 bytes pending and a count of 10, at most 7 are asked for here.
  const ssize_t n = ::recv(sock_, more.data(), more.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) seen.append(more.data(), static_cast<std::size_t>(n));
  return seen;
}

bool client_connection::shut_by_server() const {
  if (sock_ < 0) return true;
  pollfd p{sock_, static_cast<short>(POLLIN | POLLRDHUP), 0};
  // Unread data alone also makes poll return 1, so the flags must be checked. POLLRDHUP shows the
  // server's shutdown without reading that data first.
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

http_reply try_request(int port, std::string_view method, std::string_view target,
                       std::string_view body, std::chrono::milliseconds timeout) {
  // The connection is quiet, so a refused connect shows only as status 0.
  client_connection client(port, true);
  std::string text = std::string(method) + " " + std::string(target) +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nConnection: close\r\n";
  if (method == "POST") {
    text +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += "\r\n";
  text += body;
  if (!client.connected() || !client.send(text)) return http_reply{};
  return client.read_reply(timeout);
}

std::string page_cookie_of(int port) {
  const http_reply page = send_request(port, "GET", "/");
  const std::string cookie = page.header("Set-Cookie");
  // "name=value; Path=/" is cut to "name=value". Without a ';' the find gives npos and the whole
  // text is kept, including an empty one.
  return cookie.substr(0, cookie.find(';'));
}

std::string get_request(int port, std::string_view target, std::string_view extra_headers) {
  // Each line in `extra_headers` must bring its own "\r\n", because only the blank line that ends
  // the head is added after them.
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\n" + std::string(extra_headers) + "\r\n";
}

std::string query_escape(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would be invalid for isalnum and would index
  // outside `digits`. A space (0x20) becomes "%20", and the UTF-8 bytes C3 A9 become "%C3%A9".
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', digits[c >> 4], digits[c & 0xF]};
    }
  }
  return out;
}

}  // namespace velmora::testing

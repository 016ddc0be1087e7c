#pragma once
// The real HTTP server on a free loopback port, serving on a thread of its own for one test.
// Its locations lie in a fresh temporary folder (static/, templates/ and data/ exist, empty).

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/app_context.hpp"
#include "server/http_server.hpp"
#include "server/routing.hpp"
#include "server/server_status.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

class test_server {
 public:
  // Serves the program's route table followed by `extra_routes`, giving clients `limits`.
  explicit test_server(std::vector<server::route> extra_routes = {},
                       const server::client_limits& limits = {});
  // Stops serving and waits for the serving thread.
  ~test_server();
  test_server(const test_server&) = delete;
  test_server& operator=(const test_server&) = delete;

  int port() const { return port_; }
  // Handlers see this context; tests may point its records at their own objects.
  server::app_context& context() { return context_; }
  const server::server_status& status() const { return status_; }
  const temp_dir& folder() const { return dir_; }

 private:
  temp_dir dir_;
  server::app_context context_;
  server::server_status status_;
  server::http_server server_;
  int port_ = -1;
  std::thread serving_;
};

// One HTTP answer as it came over the wire.
struct http_reply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  // Bytes that came after the complete answer (see send_raw).
  std::string after;

  bool has_header(std::string_view name) const;
  // The first value of a header (name in any case), or "" when it is absent.
  std::string header(std::string_view name) const;
};

// Sends `bytes` as they are to 127.0.0.1:`port` and reads one answer: up to its Content-Length,
// or until the server closes the connection when it gives none. Whatever else arrives within
// `linger` afterwards goes to `after`. Fails the test (and returns status 0) when no complete
// answer comes within 30 s (a sanitizer build on a loaded machine is slow).
http_reply send_raw(int port, std::string_view bytes,
                    std::chrono::milliseconds linger = std::chrono::milliseconds(0));

// One request with "Host: 127.0.0.1:port" and "Connection: close" added unless `headers`
// carries its own; a body, and every POST, gets a Content-Length.
http_reply send_request(int port, std::string_view method, std::string_view target,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        std::string_view body = {});

// One client connection of its own, for tests that need more than one exchange on it, or
// need to stop sending, or to see what the server does with it.
class client_connection {
 public:
  // Connects to 127.0.0.1:`port`; fails the test when it cannot, unless `quiet`. With a
  // `receive_buffer` (bytes), the socket takes no more than about that much of an answer before
  // the test reads it.
  explicit client_connection(int port, bool quiet = false, int receive_buffer = 0);
  ~client_connection();
  client_connection(const client_connection&) = delete;
  client_connection& operator=(const client_connection&) = delete;

  bool connected() const { return sock_ >= 0; }
  // Sends all of `bytes`. False when the server stopped taking them (it may have answered and
  // closed the connection).
  bool send(std::string_view bytes);
  // Shuts the sending side: the server reads the end of the connection after what was sent.
  void shut_sending();
  // The next complete answer (status 0 when none is complete within `timeout`; no test failure).
  http_reply read_reply(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                        bool head_request = false);
  // True when the server ends the connection within `timeout`; whatever arrives meanwhile is
  // dropped.
  bool closed_by_server(std::chrono::milliseconds timeout);
  // Whether the server has sent anything or ended the connection, without waiting; true also
  // when there is no connection.
  bool answered_or_closed() const;
  // Whether the server has shut its side of the connection, whatever it sent before is still
  // unread, without waiting; true also when there is no connection.
  bool shut_by_server() const;
  // The first `count` bytes of what the server has sent and the test has not read, left for
  // `read_reply`, without waiting: fewer (or "") while fewer have come.
  std::string peek(std::size_t count) const;

 private:
  int sock_ = -1;
  std::string pending_;  // bytes received and not yet taken by read_reply
};

// One request as `send_request` makes it, for a server that may be gone: no answer within
// `timeout` gives status 0, and nothing fails the test.
http_reply try_request(int port, std::string_view method, std::string_view target,
                       std::string_view body = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The page's token as "/" hands it to this client: "velmora_page=VALUE", the cookie to send
// back in a Cookie header, or "" when "/" set none.
std::string page_cookie_of(int port);

// The request line and headers of a GET with the right Host: "GET target HTTP/1.1\r\n...\r\n".
std::string get_request(int port, std::string_view target, std::string_view extra_headers = {});

// `text` written for a query string: unreserved characters and '/' as they are, every other
// byte as %XX.
std::string query_escape(std::string_view text);

}  // namespace velmora::testing

#pragma once
// The HTTP boundary. It registers a route table, answers on its own what no handler should see
// (403 for foreign hosts and origins, 404, 405, 415, 400, 413, 414, 431, and 503 when a request
// finds no place) and turns anything a handler throws into a bare 500. Every connection gets a
// thread of its own, so a blocked request never holds up another one, heartbeats above all;
// their number is bounded, and the page's requests have places of their own that no other
// client can take (connection_registry.hpp): the page proves itself with the token that "/"
// hands it (page_token.hpp).
//
// httplib parses requests, routes them and writes the answers; the socket layer in front of it
// is Velmora's own. Each connection's thread receives a request's head itself, within a
// deadline, refuses it at once past the bounds of request_head.hpp, takes the request's place
// in its lane, and only then hands it to httplib's request processing, over a stream that lives
// as long as the connection and bounds the time of its body and its answer (socket_stream.hpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <httplib.h>

#include "server/app_context.hpp"
#include "server/connection_registry.hpp"
#include "server/page_token.hpp"
#include "server/routing.hpp"
#include "server/socket_stream.hpp"

namespace velmora::server {

// Largest request body read; larger ones are answered with 413.
constexpr std::size_t max_body_bytes = 1 << 20;
// Requests without the page's token answered at once: tools, tests and anything else. Room for
// requests that wait, such as a folder dialog or document rewrites queued behind each other.
constexpr std::size_t max_connections = 64;
// Heartbeats answered at once beside those when every one of them is taken.
constexpr std::size_t reserve_connections = 8;
// The page's requests answered at once: a browser opens at most six connections to one server
// and sends one request at a time on each; the rest is for the page open in a second window.
constexpr std::size_t max_page_requests = 16;
// Connections waiting for a request or receiving its head. They cost a thread and a buffer
// each; a browser's are a handful, and a newcomer always finds room.
constexpr std::size_t max_waiting_connections = 256;

// What the server gives its clients, which tests make smaller.
struct client_limits {
  connection_registry::bounds connections{max_waiting_connections, max_page_requests,
                                          max_connections, reserve_connections};
  // The rest of a request's head once its first byte has come.
  std::chrono::milliseconds head{std::chrono::seconds(10)};
  // The body and the answer (socket_stream.hpp).
  stream_limits stream;
};

class http_server {
 public:
  // Registers every route of `routes`; nothing is served until `listen`. Handlers receive `context`,
  // which must outlive the server. Makes this run's page token.
  http_server(app_context& context, std::vector<route> routes, const client_limits& limits = {});
  ~http_server();
  http_server(const http_server&) = delete;
  http_server& operator=(const http_server&) = delete;

  // Binds 127.0.0.1 at `port`. False when the port cannot be bound (also when it is busy: the
  // socket does not share ports).
  bool bind(int port);
  // Binds 127.0.0.1 at a port the system chooses and returns it, or -1 on failure.
  int bind_any_port();
  // Serves on the bound socket until `stop`. False when the server could not start.
  bool listen();
  // Makes `listen` return; idle connections are closed, and requests still running finish on
  // their own threads first.
  void stop();
  // True from the moment `listen` serves until it returns.
  bool is_running() const;

  int port() const { return port_; }

 private:
  httplib::Server::HandlerResponse check_request(const httplib::Request& req,
                                                 httplib::Response& res) const;
  // The request as a handler sees it, with what the connection layer knows of it.
  request request_of(const httplib::Request& req, const json* body) const;

  void widen_backlog();

  app_context& context_;
  std::vector<route> routes_;
  const page_token token_;
  connection_registry connections_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::intptr_t listening_socket_ = -1;  // the socket httplib bound, seen through its options hook
};

}  // namespace velmora::server

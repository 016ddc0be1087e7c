#pragma once
// The HTTP boundary. It registers a route table, answers on its own what no handler should see
// (403 for foreign hosts and origins, 404, 405, 415, 400, 413, 414, 431) and turns anything a
// handler throws into a bare 500. Every connection gets a thread of its own, so a blocked
// request never holds up another one, heartbeats above all; their number is bounded (see
// connection_registry.hpp).
//
// httplib parses requests, routes them and writes the answers; the socket layer in front of it
// is Velmora's own. Each connection's thread receives a request's head itself, refuses it at
// once past the bounds of request_head.hpp, and only then hands it to httplib's request
// processing, over a stream that lives as long as the connection (socket_stream.hpp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <httplib.h>

#include "server/app_context.hpp"
#include "server/connection_registry.hpp"
#include "server/routing.hpp"

namespace velmora::server {

// Largest request body read; larger ones are answered with 413.
constexpr std::size_t max_body_bytes = 1 << 20;
// Connections served at once. The page needs a handful (a browser opens at most six to one
// server); the rest of the bound is for requests that wait, such as a folder dialog or document
// rewrites queued behind each other.
constexpr std::size_t max_connections = 64;
// Connections taken in beside the bound when every other one is busy, each for one heartbeat.
constexpr std::size_t reserve_connections = 8;

class http_server {
 public:
  // Registers every route of `routes`; nothing is served until `listen`. Handlers receive `context`,
  // which must outlive the server.
  http_server(app_context& context, std::vector<route> routes);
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

  void widen_backlog();

  app_context& context_;
  std::vector<route> routes_;
  connection_registry connections_{max_connections, reserve_connections};
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::intptr_t listening_socket_ = -1;  // the socket httplib bound, seen through its options hook
};

}  // namespace velmora::server

#pragma once
// The HTTP boundary. It registers a route table, answers on its own what no handler should see
// (403 for foreign hosts and origins, 404, 405, 415, 400) and turns anything a handler throws
// into a bare 500. Every connection gets a thread of its own, so a blocked request never holds
// up another one, heartbeats above all.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <httplib.h>

#include "server/app_context.hpp"
#include "server/routing.hpp"

namespace velmora::server {

// Largest request body read; larger ones are answered with 413.
constexpr std::size_t max_body_bytes = 1 << 20;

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
  // Makes `listen` return; requests still running finish on their own threads first.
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
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::intptr_t listening_socket_ = -1;  // the socket httplib bound, seen through its options hook
};

}  // namespace velmora::server

#include "server/http_server.hpp"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include "common/text.hpp"

namespace velmora::server {

namespace {

using handler_response = httplib::Server::HandlerResponse;

// httplib's default queue is a fixed pool whose threads are each held for a whole keep-alive
// connection, so a few blocked requests would starve the heartbeat. This queue gives every
// connection a detached thread of its own. `shutdown` waits for the running ones, so that the
// server object outlives every thread that uses it.
class thread_per_connection final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->running;
    }
    try {
      std::thread([state = state_, fn] { run(*state, fn); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: serve this connection on the accepting thread rather than drop it.
      run(*state_, fn);
    }
  }

  void shutdown() override {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->running == 0; });
  }

 private:
  struct shared_state {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;  // guarded by mutex
  };

  static void run(shared_state& state, const std::function<void()>& fn) {
    try {
      fn();
    } catch (...) {
      // httplib catches what handlers throw; anything else ends only this connection.
    }
    std::lock_guard lock(state.mutex);
    --state.running;
    state.idle.notify_all();
  }

  // Shared with the threads, so that a thread finishing after `shutdown` returned is harmless.
  std::shared_ptr<shared_state> state_ = std::make_shared<shared_state>();
};

// The default socket options of httplib set SO_REUSEPORT on Linux, which lets a second server
// bind a port that is already serving. SO_REUSEADDR alone only allows rebinding a port whose old
// connections linger in TIME_WAIT; a busy port then fails to bind, as it should. On Windows
// SO_REUSEADDR would let another program take over a bound port, so the port is claimed for
// this socket alone there.
void reuse_address_only(socket_t sock) {
  int yes = 1;
#ifdef _WIN32
  ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof(yes));
#else
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

std::string regex_for(const route& r) {
  std::string pattern;
  for (char c : r.path) {
    if (std::string_view("^$\\.*+?()[]{}|").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  // [\s\S] rather than '.', which would not match a decoded line feed.
  if (r.match == path_match::prefix) pattern += "[\\s\\S]*";
  return pattern;
}

bool path_matches(const route& r, std::string_view path) {
  if (r.match == path_match::exact) return path == r.path;
  return path.starts_with(r.path);
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    default:
      return "Error";
  }
}

// The generic error page: the status and its name, nothing about the failure.
std::string error_page(int status) {
  const std::string title = std::to_string(status) + " " + std::string(reason_phrase(status));
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body><h1>" + title + "</h1></body></html>\n";
}

// The media type of a header value such as "application/json; charset=utf-8", lower-cased.
std::string media_type_of(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  std::string_view type = content_type.substr(0, semicolon);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return ascii_lower(type);
}

bool carries_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

// A page of another site that gets the user's browser to call this server (DNS rebinding, or a
// plain cross-site request) names a foreign Host, or the browser marks the request as
// cross-site. Clients that send no Sec-Fetch-Site header are not browsers and are let through.
bool from_foreign_origin(const httplib::Request& req, int port) {
  if (req.get_header_value_count("Host") != 1) return true;
  const std::string host = ascii_lower(req.get_header_value("Host"));
  const std::string suffix = ":" + std::to_string(port);
  if (host != "127.0.0.1" + suffix && host != "localhost" + suffix) return true;
  if (req.has_header("Sec-Fetch-Site")) {
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    if (site != "same-origin" && site != "none") return true;
  }
  return false;
}

bool body_has_byte_order_mark(std::string_view body) { return body.starts_with("\xEF\xBB\xBF"); }

}  // namespace

http_server::http_server(app_context& context, std::vector<route> routes)
    : context_(context), routes_(std::move(routes)), server_(std::make_unique<httplib::Server>()) {
  httplib::Server& s = *server_;
  s.new_task_queue = [] { return new thread_per_connection(); };
  s.set_socket_options([this](socket_t sock) {
    reuse_address_only(sock);
    listening_socket_ = static_cast<std::intptr_t>(sock);
  });
  s.set_payload_max_length(max_body_bytes);

  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return check_request(req, res);
  });

  // Anything a handler throws becomes a bare 500: what it had put into the answer is dropped,
  // and no text of the failure reaches the client.
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    if (res.content_provider_resource_releaser_) res.content_provider_resource_releaser_(false);
    const std::string version = res.version;
    res = httplib::Response();
    res.version = version;
    res.status = 500;
  });

  // Statuses of 400 and above that carry no body of their own get the generic page; a body set
  // by a handler (the fixed 404 texts of the document routes) is left as it is.
  s.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        // httplib would cut this page to the byte ranges it parsed itself.
        const_cast<httplib::Request&>(req).ranges.clear();
        if (!res.body.empty() || res.content_provider_) return handler_response::Unhandled;
        res.set_content(error_page(res.status), "text/html; charset=utf-8");
        send_as_accepted(req, res);
        return handler_response::Handled;
      }));

  for (const route& r : routes_) {
    const std::string pattern = regex_for(r);
    if (r.method == http_method::get) {
      s.Get(pattern, [this, &r](const httplib::Request& req, httplib::Response& res) {
        const request in{req, nullptr};
        r.handle(context_, in, res);
        send_as_accepted(req, res);
      });
    } else {
      s.Post(pattern, [this, &r](const httplib::Request& req, httplib::Response& res) {
        // nlohmann's parser takes a leading byte-order mark; JSON text has none.
        json body = body_has_byte_order_mark(req.body)
                        ? json(json::value_t::discarded)
                        : json::parse(req.body, nullptr, /*allow_exceptions=*/false);
        if (body.is_discarded()) {
          res.status = 400;
          return;
        }
        const request in{req, &body};
        r.handle(context_, in, res);
        send_as_accepted(req, res);
      });
    }
  }
}

http_server::~http_server() = default;

httplib::Server::HandlerResponse http_server::check_request(const httplib::Request& req,
                                                            httplib::Response& res) const {
  // httplib applies byte ranges to every answer, and wrongly; the file sender reads the Range
  // header itself. The request is the server's own, so clearing it here is safe.
  const_cast<httplib::Request&>(req).ranges.clear();

  const auto refuse = [&](int status) {
    res.status = status;
    // The body, if any, is never read: the connection cannot carry another request.
    if (carries_body(req)) res.set_header("Connection", "close");
    return handler_response::Handled;
  };

  if (from_foreign_origin(req, port_)) return refuse(403);

  const route* found = nullptr;
  for (const route& r : routes_) {
    if (path_matches(r, req.path)) {
      found = &r;
      break;
    }
  }
  if (found == nullptr) return refuse(404);

  const bool is_get = found->method == http_method::get;
  const bool method_ok =
      is_get ? (req.method == "GET" || (req.method == "HEAD" && found->answers_head))
             : req.method == "POST";
  if (!method_ok) {
    res.set_header("Allow", is_get ? (found->answers_head ? "GET, HEAD" : "GET") : "POST");
    return refuse(405);
  }

  if (!is_get && media_type_of(req.get_header_value("Content-Type")) != "application/json") {
    return refuse(415);
  }

  // A GET that carries a body leaves it unread; it must not be taken for the next request.
  if (is_get && carries_body(req)) res.set_header("Connection", "close");
  return handler_response::Unhandled;
}

bool http_server::bind(int port) {
  if (!server_->bind_to_port("127.0.0.1", port)) return false;
  port_ = port;
  widen_backlog();
  return true;
}

int http_server::bind_any_port() {
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return -1;
  port_ = port;
  widen_backlog();
  return port;
}

void http_server::widen_backlog() {
  // httplib listens with a backlog of 5: a burst of new connections overflows it, and a dropped
  // connection attempt is retried only after a second or more, a heartbeat's among them.
  // Listening again on the bound socket widens the queue.
  if (listening_socket_ >= 0) ::listen(static_cast<socket_t>(listening_socket_), SOMAXCONN);
}

bool http_server::listen() { return server_->listen_after_bind(); }

void http_server::stop() { server_->stop(); }

bool http_server::is_running() const { return server_->is_running(); }

}  // namespace velmora::server

#include "server/http_server.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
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

#include "server/connection_owner.hpp"
#include "server/error_page.hpp"
#include "server/request_head.hpp"
#include "server/server_status.hpp"
#include "server/socket_stream.hpp"
#include "text/text_rules.hpp"

namespace velmora::server {

namespace {

using handler_response = httplib::Server::HandlerResponse;

// The threads of the connections being served. `wait_for_all` returns once every one has ended,
// so that the server object outlives every thread that uses it.
class connection_threads {
 public:
  // Runs `serve` on a detached thread of its own; false when no thread could be had.
  bool start(std::function<void()> serve) {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->running;
    }
    try {
      std::thread([state = state_, serve] { run(*state, serve); }).detach();
      return true;
    } catch (const std::system_error&) {
      std::lock_guard lock(state_->mutex);
      --state_->running;
      state_->idle.notify_all();
      return false;
    }
  }

  void wait_for_all() {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->running == 0; });
  }

 private:
  struct shared_state {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;  // guarded by mutex
  };

  static void run(shared_state& state, const std::function<void()>& serve) {
    try {
      serve();
    } catch (...) {
      // httplib catches what handlers throw; anything else ends only this connection.
    }
    std::lock_guard lock(state.mutex);
    --state.running;
    state.idle.notify_all();
  }

  // Shared with the threads, so that a thread finishing after `wait_for_all` returned is
  // harmless.
  std::shared_ptr<shared_state> state_ = std::make_shared<shared_state>();
};

// httplib's default queue is a fixed pool whose threads are each held for a whole keep-alive
// connection, so a few blocked requests would starve the heartbeat. This queue takes each
// accepted connection on the accepting thread itself, where the connection is admitted within
// the bound before it gets a thread of its own (`connection_server`): a flood of connections
// cannot outrun the bound.
class accept_in_place final : public httplib::TaskQueue {
 public:
  explicit accept_in_place(connection_threads& threads) : threads_(threads) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { threads_.wait_for_all(); }

 private:
  connection_threads& threads_;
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

// The media type of a header value such as "application/json; charset=utf-8", lower-cased.
std::string media_type_of(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  std::string_view type = content_type.substr(0, semicolon);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return text::ascii_lower(type);
}

bool carries_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

using lane = connection_registry::lane;

// What the connection layer learnt of the request being served on this thread, for httplib's
// callbacks, which run on the same thread within `process_request`.
struct request_facts {
  const prepared_head* head = nullptr;
  socket_stream* stream = nullptr;
  lane in = lane::none;           // none: refused (503) once the checks before it have run
  bool from_page = false;         // it carries the page's token
  bool parsed = false;            // httplib read the request line and headers
  bool target_malformed = false;  // httplib would have refused the whole target
  bool close_after = false;       // the answer said "Connection: close"
  bool body_unknown = false;      // chunked or malformed: where the body ends is not known here
  std::uint64_t body_length = 0;  // the declared Content-Length
};
thread_local request_facts* current_facts = nullptr;

// The page's own requests come from "http://127.0.0.1:{port}", as the window was opened.
bool is_own_origin(std::string_view origin, int port) {
  const std::string lower = text::ascii_lower(origin);
  const std::string suffix = ":" + std::to_string(port);
  return lower == "http://127.0.0.1" + suffix || lower == "http://localhost" + suffix;
}

// Whether a Referer names a page of this server: "http://127.0.0.1:{port}" or
// "http://localhost:{port}", then the end or a path, query or fragment.
bool is_own_referer(std::string_view referer, int port) {
  const std::string lower = text::ascii_lower(referer);
  for (const std::string& own :
       {"http://127.0.0.1:" + std::to_string(port), "http://localhost:" + std::to_string(port)}) {
    if (!std::string_view(lower).starts_with(own)) continue;
    if (lower.size() == own.size() ||
        std::string_view("/?#").find(lower[own.size()]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// A page of another site that gets the user's browser to call this server (DNS rebinding, or a
// plain cross-site request) names a foreign Host, or the browser marks the request as cross-site
// or sends the other site as its Origin. An older browser that sends neither still names the
// other site as the Referer of an image or a link. Clients that send none of these are not
// browsers and are let through.
bool from_foreign_origin(const httplib::Request& req, int port) {
  if (req.get_header_value_count("Host") != 1) return true;
  const std::string host = text::ascii_lower(req.get_header_value("Host"));
  const std::string suffix = ":" + std::to_string(port);
  if (host != "127.0.0.1" + suffix && host != "localhost" + suffix) return true;
  // httplib drops headers with an empty value; only the raw head still shows them.
  const prepared_head* head = current_facts != nullptr ? current_facts->head : nullptr;
  if (head != nullptr && (head->sent_empty("origin") || head->sent_empty("sec-fetch-site"))) {
    return true;
  }
  for (std::size_t i = 0; i < req.get_header_value_count("Origin"); ++i) {
    if (!is_own_origin(req.get_header_value("Origin", i), port)) return true;
  }
  if (req.has_header("Sec-Fetch-Site")) {
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    if (site != "same-origin" && site != "none") return true;
  }
  if (!req.has_header("Origin") && !req.has_header("Sec-Fetch-Site")) {
    for (std::size_t i = 0; i < req.get_header_value_count("Referer"); ++i) {
      if (!is_own_referer(req.get_header_value("Referer", i), port)) return true;
    }
  }
  return false;
}

// The body's framing cannot be trusted: two lengths, a length that is no number, both a length
// and a transfer coding, or a transfer coding other than chunked.
bool framing_is_malformed(const httplib::Request& req) {
  const std::size_t lengths = req.get_header_value_count("Content-Length");
  if (req.has_header("Transfer-Encoding")) {
    return lengths > 0 || req.get_header_value_count("Transfer-Encoding") != 1 ||
           text::ascii_lower(req.get_header_value("Transfer-Encoding")) != "chunked";
  }
  if (lengths == 0) return false;
  const std::string first = req.get_header_value("Content-Length");
  if (first.empty() || first.size() > 19 ||
      first.find_first_not_of("0123456789") != std::string::npos) {
    return true;
  }
  for (std::size_t i = 1; i < lengths; ++i) {
    if (req.get_header_value("Content-Length", i) != first) return true;
  }
  return false;
}

std::uint64_t declared_length(const httplib::Request& req) {
  return req.has_header("Content-Length") ? std::stoull(req.get_header_value("Content-Length")) : 0;
}

bool body_has_byte_order_mark(std::string_view body) { return body.starts_with("\xEF\xBB\xBF"); }

// How long a closing connection goes on reading and dropping what its client still sends.
constexpr auto linger_time = std::chrono::seconds(2);
// Bytes that a chunked body may take on the wire: twice the body limit, for the chunks' lines.
constexpr std::uint64_t chunked_wire_budget = 2 * std::uint64_t{max_body_bytes} + 64 * 1024;
// The one route served beside a full general lane.
constexpr std::string_view heartbeat_path = "/heartbeat";

// An answer written before httplib has seen the request, which is then not read any further.
void write_refusal(socket_stream& stream, int status) {
  const std::string body = error_page(status);
  stream.write_all("HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
                   "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + body);
}

// Puts back into the parsed request what its head carried beside httplib: the query of the
// target and the Range headers.
void restore_held_parts(httplib::Request& req, const prepared_head& head, request_facts& facts) {
  facts.parsed = true;
  if (head.query_held) {
    req.target = head.target;
    const std::vector<std::string_view> pieces = query_pieces(head.query);
    if (pieces.size() > 1) {
      facts.target_malformed = true;
    } else if (pieces.size() == 1) {
      httplib::detail::parse_query_text(std::string(pieces.front()), req.params);
    }
  }
  const auto [first, last] = req.headers.equal_range(std::string(held_range_header));
  std::vector<std::string> ranges;
  for (auto it = first; it != last; ++it) ranges.push_back(it->second);
  req.headers.erase(first, last);
  for (std::string& value : ranges) req.headers.emplace("Range", std::move(value));

  facts.body_unknown = framing_is_malformed(req) || req.has_header("Transfer-Encoding");
  facts.body_length = facts.body_unknown ? 0 : declared_length(req);
}

// httplib's server with Velmora's socket layer in front of its request processing. httplib
// accepts each connection and hands it to `process_and_close_socket`, which takes it in and
// serves it on a thread of its own.
class connection_server final : public httplib::Server {
 public:
  connection_server(connection_registry& registry, const page_token& token,
                    const client_limits& limits)
      : registry_(registry), token_(token), limits_(limits) {
    new_task_queue = [this] { return new accept_in_place(threads_); };
  }

 private:
  // Runs on the accepting thread, which only takes the connection in and never waits for it.
  bool process_and_close_socket(socket_t sock) override {
    auto connection = std::make_shared<connection_registry::entry>(registry_, sock);
    if (!connection->admitted()) {
      shutdown_connection(sock);
      close_connection(sock);
      return true;
    }
    const bool started = threads_.start([this, sock, connection] {
      {
        socket_stream stream(sock, limits_.stream);
        serve(stream, *connection);
      }
      connection->leave();
      shutdown_connection(sock);
      close_connection(sock);
    });
    if (!started) {
      // No thread to be had: a quick refusal, rather than a wait on the accepting thread.
      connection->leave();
      socket_stream stream(sock, limits_.stream);
      write_refusal(stream, 503);
      shutdown_connection(sock);
      close_connection(sock);
    }
    return true;
  }

  // Serves the connection's requests one after the other until it is to end.
  void serve(socket_stream& stream, connection_registry::entry& connection) {
    using state = connection_registry::state;
    const head_limits limits;
    const auto end_gently = [&] {
      connection.set_state(state::idle);
      stream.close_gently(linger_time);
    };
    for (std::size_t served = 0;; ++served) {
      // A new connection counts as reading from the start: its head is due at once.
      if (served > 0) connection.set_state(state::idle);
      if (svr_sock_ == INVALID_SOCKET || registry_.stopping()) return;
      if (!stream.wait_for_request(std::chrono::seconds(keep_alive_timeout_sec_))) return;

      connection.set_state(state::reading);
      head_scanner scanner(limits);
      const auto received =
          stream.receive_head(scanner, socket_stream::clock::now() + limits_.head);
      if (received == socket_stream::head_result::request_line_too_long ||
          received == socket_stream::head_result::headers_too_large) {
        write_refusal(stream,
                      received == socket_stream::head_result::request_line_too_long ? 414 : 431);
        end_gently();
        return;
      }
      if (received != socket_stream::head_result::complete) return;

      const prepared_head head = prepare_head(stream.unread_prefix(scanner.head_length()));
      request_facts facts;
      facts.head = &head;
      facts.stream = &stream;
      facts.from_page = token_.carried_by(
          std::vector<std::string_view>(head.cookies.begin(), head.cookies.end()));
      if (facts.from_page) connection.mark_page();
      facts.in = connection.begin_request(facts.from_page, head.path == heartbeat_path);
      stream.replace_head(scanner.head_length(), head.text);
      stream.set_body_budget(chunked_wire_budget);
      // Beside the general lane, and refused, a connection serves one request only.
      const bool last = facts.in == lane::heartbeat || facts.in == lane::none ||
                        served + 1 >= keep_alive_max_count_;
      bool client_closes = false;
      current_facts = &facts;
      const bool answered =
          process_request(stream, last, client_closes,
                          [&](httplib::Request& req) { restore_held_parts(req, head, facts); });
      current_facts = nullptr;
      if (stream.answer_too_slow()) {
        stream.reset_on_close();
        return;
      }
      if (!answered) return;
      // A body left unread, or one whose end is not known here, would be taken for the next
      // request.
      const bool body_left =
          !facts.parsed || facts.body_unknown || stream.body_bytes_read() < facts.body_length;
      if (last || client_closes || facts.close_after || body_left) {
        end_gently();
        return;
      }
    }
  }

  connection_registry& registry_;
  const page_token& token_;
  const client_limits limits_;
  connection_threads threads_;
};

}  // namespace

http_server::http_server(app_context& context, std::vector<route> routes,
                         const client_limits& limits)
    : context_(context),
      routes_(std::move(routes)),
      connections_(limits.connections),
      server_(std::make_unique<connection_server>(connections_, token_, limits)) {
  httplib::Server& s = *server_;
  s.set_socket_options([this](socket_t sock) {
    reuse_address_only(sock);
    listening_socket_ = static_cast<std::intptr_t>(sock);
  });
  s.set_payload_max_length(max_body_bytes);

  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return check_request(req, res);
  });
  // An answer that says it closes the connection does.
  s.set_logger([](const httplib::Request&, const httplib::Response& res) {
    if (current_facts != nullptr && res.get_header_value("Connection") == "close") {
      current_facts->close_after = true;
    }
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
        // httplib takes a chunked body that ran past its budget for a malformed one.
        if (current_facts != nullptr && current_facts->stream->over_budget()) {
          res.status = 413;
          res.set_header("Connection", "close");
        }
        if (!res.body.empty() || res.content_provider_) return handler_response::Unhandled;
        res.set_content(error_page(res.status), "text/html; charset=utf-8");
        send_as_accepted(req, res);
        return handler_response::Handled;
      }));

  for (const route& r : routes_) {
    const std::string pattern = regex_for(r);
    if (r.method == http_method::get) {
      s.Get(pattern, [this, &r](const httplib::Request& req, httplib::Response& res) {
        const request in = request_of(req, nullptr);
        r.handle(context_, in, res);
        send_as_accepted(req, res);
      });
    } else {
      s.Post(pattern, [this, &r](const httplib::Request& req, httplib::Response& res) {
        // A chunked body declares no length: it is measured once read.
        if (req.body.size() > max_body_bytes) {
          res.status = 413;
          return;
        }
        // nlohmann's parser takes a leading byte-order mark; JSON text has none.
        json body = body_has_byte_order_mark(req.body)
                        ? json(json::value_t::discarded)
                        : json::parse(req.body, nullptr, /*allow_exceptions=*/false);
        if (body.is_discarded()) {
          res.status = 400;
          return;
        }
        const request in = request_of(req, &body);
        r.handle(context_, in, res);
        send_as_accepted(req, res);
      });
    }
  }
}

http_server::~http_server() = default;

request http_server::request_of(const httplib::Request& req, const json* body) const {
  request in{req, body, false, {}};
  const request_facts* facts = current_facts;
  if (facts == nullptr) return in;
  in.from_page = facts->from_page;
  const socket_t sock = facts->stream->socket();
  in.page_cookie = [this, sock, from_page = facts->from_page] {
    return from_page || peer_is_same_user(sock) ? token_.set_cookie() : std::string();
  };
  return in;
}

httplib::Server::HandlerResponse http_server::check_request(const httplib::Request& req,
                                                            httplib::Response& res) const {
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

  // What the request is has been judged; now whether it can be read.
  if ((current_facts != nullptr && current_facts->target_malformed) || framing_is_malformed(req)) {
    return refuse(400);
  }
  // A body announced too large is refused before any of it is read.
  if (!req.has_header("Transfer-Encoding") && declared_length(req) > max_body_bytes) {
    return refuse(413);
  }
  if (current_facts != nullptr && current_facts->in != lane::page &&
      current_facts->in != lane::general) {
    const bool heartbeat = found->path == heartbeat_path;
    if (current_facts->in == lane::none) {
      // No place for it, which is no sign that the page is gone: the watchdog hears it.
      // The connection is closed after the answer, as it serves one request only.
      if (heartbeat && context_.status != nullptr) context_.status->record_heartbeat();
      return refuse(503);
    }
    if (!heartbeat) return refuse(503);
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

void http_server::stop() {
  server_->stop();
  connections_.stop();
}

bool http_server::is_running() const { return server_->is_running(); }

}  // namespace velmora::server

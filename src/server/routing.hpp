#pragma once
// The pieces a route handler is written with. Only files under src/server include httplib.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "json_form/json_form.hpp"
#include "server/app_context.hpp"

namespace velmora::server {

enum class http_method { get, post };

// One request as a handler sees it. For the POST routes the boundary has already checked the
// media type and parsed the body; `body` is the parsed value (possibly not an object).
struct request {
  const httplib::Request& http;
  const json* body = nullptr;
  // The request carries this run's page token (page_token.hpp): it comes from the page.
  bool from_page = false;
  // The Set-Cookie value that hands the page its token, when this client may have it (it
  // carries the token already, or its connection comes from a program of the user who runs
  // Velmora); empty when it may not. Asking may read the system's table of connections.
  std::function<std::string()> page_cookie;

  // The first value of a query parameter, percent-decoded; nothing when it is absent.
  // "?a" and "?a=" are both present and empty.
  std::optional<std::string> query(std::string_view name) const;
};

using handler = void (*)(app_context&, const request&, httplib::Response&);

// How a route's path is compared with a request's percent-decoded path.
enum class path_match {
  exact,   // the whole path, no trailing slash added or dropped
  prefix,  // the path starts with it; the rest is the handler's to read
};

struct route {
  std::string_view path;
  http_method method;
  handler handle;
  path_match match = path_match::exact;
  // HEAD is answered like GET only where the handler has no side effects; elsewhere it gets 405.
  bool answers_head = false;
};

// A JSON answer with status 200.
void send_json(httplib::Response& res, const json& value);
// A bare text answer, text/html in UTF-8.
void send_text(httplib::Response& res, int status, std::string_view text);

// An answer of status 200 whose body goes out exactly as given: httplib neither compresses nor
// changes it. `content_encoding`, when not empty, names the coding the body already has.
// httplib would otherwise compress a JSON body with Brotli at its slowest setting for every
// client that offers it, Chromium among them: seconds for a large answer.
void send_prepared(httplib::Response& res, std::string body, std::string_view media_type,
                   std::string_view content_encoding = {});

// Whether the request's Accept-Encoding takes gzip: "gzip" or "*" listed with a quality above 0.
bool accepts_gzip(const httplib::Request& req);

// Answers of JSON or text at least this long go out gzip-compressed to a client that takes gzip.
// Below it compressing saves at most a few hundred bytes over the loopback.
constexpr std::size_t compress_from_bytes = 1024;

// Sends the answer a handler set as content (send_json, send_text) as the request accepts it:
// JSON and text of at least `compress_from_bytes` gzip-compressed at zlib's fastest level to a
// client that takes gzip (marked Vary: Accept-Encoding), everything else as it stands. Without
// it httplib would compress with Brotli at its slowest setting for every client that offers it,
// Chromium among them: some 30 ms for the page itself, seconds for a large answer. The boundary
// calls it after every handler; answers that send_prepared or the file sender made are left as
// they are.
void send_as_accepted(const httplib::Request& req, httplib::Response& res);

}  // namespace velmora::server

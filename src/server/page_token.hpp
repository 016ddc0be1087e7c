#pragma once
// The page's token: made at random at each start and handed to the page as a cookie by "/", so
// that every request of the page, its heartbeat worker's included, carries it. Requests that
// carry it are answered on capacity of their own, which no other client can take
// (connection_registry.hpp). It is no login: requests without it are answered as the routes say.
// Who may be handed it is the boundary's to decide (connection_owner.hpp).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::server {

// The cookie's name. Browsers send a cookie of 127.0.0.1 to every port of it: the cookie of an
// earlier run, which some other port served, carries a token that no longer matches.
constexpr std::string_view page_cookie_name = "velmora_page";

class page_token {
 public:
  // 32 bytes from the system's random source, as 64 hexadecimal digits. Throws when the system
  // gives none.
  page_token();
  // A token of the given value (tests).
  explicit page_token(std::string value) : value_(std::move(value)) {}

  // True when one of the Cookie header values `cookie_headers` holds `page_cookie_name` with
  // this token. The comparison takes the same time wherever the first difference lies.
  bool carried_by(const std::vector<std::string_view>& cookie_headers) const;

  // The Set-Cookie value that hands the token over: a cookie for the whole server, which the
  // page's scripts cannot read and the browser sends only with requests of this site.
  std::string set_cookie() const;

 private:
  std::string value_;
};

}  // namespace velmora::server

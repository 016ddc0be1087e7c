#pragma once
// The head of an HTTP request (its request line and header lines) as the connection layer sees
// it before httplib parses it: bounded while it arrives, and then put into the form httplib is
// given. Pure functions over bytes; nothing here touches a socket.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::server {

// Bounds on a request's head. The page's longest request line is a search of a long pasted
// phrase: the page bounds its queries well inside `max_request_line`. No browser sends header
// lines or header sections near the other bounds.
struct head_limits {
  std::size_t max_request_line = 64 * 1024;  // bytes, line end included; past it: 414
  std::size_t max_header_line = 8 * 1024;    // bytes of one header line; past it: 431
  std::size_t max_header_bytes = 64 * 1024;  // all header lines together; past it: 431
  std::size_t max_header_count = 100;        // header lines; past it: 431
};

enum class head_scan {
  incomplete,             // no end yet and no bound passed: read more
  complete,               // the head ends at `head_length()`
  request_line_too_long,  // 414
  headers_too_large,      // 431
};

// Finds the end of a head in bytes that arrive piece by piece, and stops at the first bound it
// passes, without waiting for the rest. A head ends, as httplib reads it, at the first line that
// is exactly "\r\n" after the request line.
class head_scanner {
 public:
  explicit head_scanner(const head_limits& limits) : limits_(limits) {}

  // Goes on over `received`: everything received for this request so far, of which the earlier
  // calls saw a prefix. Each byte is examined once.
  head_scan scan(std::string_view received);
  // The head's length in bytes, once `scan` said complete.
  std::size_t head_length() const { return head_length_; }

 private:
  head_limits limits_;
  std::size_t position_ = 0;  // next byte to examine
  std::size_t line_start_ = 0;
  std::size_t request_line_end_ = 0;  // 0 while the request line is still arriving
  std::size_t header_count_ = 0;
  std::size_t head_length_ = 0;
};

// Name under which a Range header is handed to httplib, and back under its own name once httplib
// has parsed the request. httplib judges a Range header, answering 416, before any of the
// server's own checks run, and cuts every answer to the ranges it parsed, wrongly; the file
// sender reads ranges itself.
constexpr std::string_view held_range_header = "Velmora-Held-Range";

// A complete head put into the form httplib is given, with what only the raw head shows.
struct prepared_head {
  // The head for httplib: the request line without its query, Range headers under
  // `held_range_header`, and an empty body declared where httplib would otherwise read one to
  // the end of the connection (a POST without Content-Length or Transfer-Encoding).
  std::string text;
  // The request target without fragment, and its query: httplib's own request-line bound is
  // compiled in at 8 KiB, so a long query travels beside the line and is put back afterwards.
  bool query_held = false;
  std::string target;
  std::string query;
  // Lower-cased names of the headers sent with an empty value: httplib drops them, yet an empty
  // Sec-Fetch-Site or Origin says something.
  std::vector<std::string> empty_headers;
  // The path of the request target as sent (not percent-decoded), without query or fragment;
  // empty when the request line is not one httplib reads. It chooses the request's lane before
  // httplib has parsed it.
  std::string path;
  // The values of the Cookie headers, in their order: whether the request carries the page's
  // token.
  std::vector<std::string> cookies;

  bool sent_empty(std::string_view lower_name) const;
};

// `head` is complete as `head_scanner` found it. A request line that httplib will refuse is
// left as it is, for httplib to answer.
prepared_head prepare_head(std::string_view head);

// What the query of a held request target gives, as httplib would read the whole target: its
// pieces between '?' that are not empty. Several such pieces make httplib refuse the request.
std::vector<std::string_view> query_pieces(std::string_view query);

}  // namespace velmora::server

#pragma once
// Sends a file from disk as an HTTP answer: streamed in pieces, never read whole, with validators
// (ETag, Last-Modified), conditional requests (304 for If-None-Match and If-Modified-Since) and a
// single byte range (206, or 416 when it cannot be satisfied; If-Range honoured).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

namespace velmora::server {

// Answers `req` with the regular file at `file`. With `inline_name`, the answer carries
// "Content-Disposition: inline" naming the file by that (UTF-8) name. Returns false, leaving
// `res` untouched, when `file` is not a regular file that can be opened for reading; the caller
// then gives its own answer.
[[nodiscard]] bool send_file(const httplib::Request& req, httplib::Response& res,
                             const std::filesystem::path& file, std::string_view media_type,
                             std::optional<std::string> inline_name = std::nullopt);

// The media type for a file name's extension (case ignored); "application/octet-stream" when
// the extension is not known.
std::string media_type_for(const std::filesystem::path& file);

// "inline" with an ASCII fallback name (quotes, backslashes, controls and non-ASCII replaced by
// '_') and the exact name as RFC 5987 UTF-8 (filename*=UTF-8''...).
std::string inline_disposition(std::string_view name);

// A single byte range resolved against a file's size: the first and last byte, both included.
struct byte_range {
  std::uint64_t first;
  std::uint64_t last;
};
// What a Range header asks for: nothing to honour (absent, malformed, several ranges or another
// unit: the whole file is sent), a satisfiable range, or an unsatisfiable one.
struct range_request {
  enum class kind { whole, part, unsatisfiable } what = kind::whole;
  byte_range range{0, 0};
};
range_request parse_range(std::string_view header, std::uint64_t size);

// Whether an If-None-Match value names `etag`, compared weakly: "*", or `etag` in its list.
bool none_match_hits(std::string_view header, std::string_view etag);

// HTTP dates in the IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date(std::int64_t unix_seconds);
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace velmora::server

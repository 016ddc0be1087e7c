/*
 * Builds the answers that handlers give and settles how their bodies are encoded. A handler sets
 * plain content through send_json or send_text; send_as_accepted, run after it, takes that content
 * back out of the response and sets it again, compressed when its size, its type and accepts_gzip
 * allow. Both send_as_accepted and send_prepared end in prepare_body, which hands a body over as a
 * content provider. That provider is also the mark by which send_as_accepted knows a finished
 * answer and leaves it alone.
 */
#include "server/routing.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "server/answers.hpp"
#include "server/gzip.hpp"
#include "text/text_rules.hpp"

namespace velmora::server {

std::optional<std::string> request::query(std::string_view name) const {
  const std::string key(name);
  // httplib gives an empty string for an absent parameter, so presence has to be asked first to
  // keep "absent" apart from "?a=".
  if (!http.has_param(key)) return std::nullopt;
  // httplib keeps repeated parameters in arrival order; the first one counts.
  return http.get_param_value(key, 0);
}

// Sets the status itself, so a caller that wants another one, such as 409, must set it after this
// call.
void send_json(httplib::Response& res, const json& value) {
  res.status = 200;
  res.set_content(to_answer_text(value), "application/json");
}

void send_text(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/html; charset=utf-8");
}

namespace {

// Sets `body` as the answer, with its status as it stands, so that httplib sends it unchanged.
void prepare_body(httplib::Response& res, std::string body, std::string_view media_type,
                  std::string_view content_encoding) {
  if (!content_encoding.empty()) res.set_header("Content-Encoding", std::string(content_encoding));
  if (body.empty()) {
    res.set_content("", std::string(media_type));
    return;
  }
  // A body with a length of its own goes out through a provider: httplib compresses only bodies
  // set as content and providers without a length.
  const auto shared = std::make_shared<const std::string>(std::move(body));
  // The lambda shares ownership of the body, so the bytes live as long as httplib keeps the
  // provider. They may be asked for in several pieces, each starting at `offset`.
  res.set_content_provider(
      shared->size(), std::string(media_type),
      [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(shared->data() + offset, length);
      });
}

// Compares prefixes, so that a type with parameters such as "application/json; charset=utf-8"
// passes too.
bool is_compressible(std::string_view content_type) {
  return content_type.starts_with("application/json") || content_type.starts_with("text/");
}

}  // namespace

void send_prepared(httplib::Response& res, std::string body, std::string_view media_type,
                   std::string_view content_encoding) {
  res.status = 200;
  res.set_header("Vary", "Accept-Encoding");
  prepare_body(res, std::move(body), media_type, content_encoding);
}

void send_as_accepted(const httplib::Request& req, httplib::Response& res) {
  if (res.body.empty() || res.content_provider_) return;
  const std::string content_type = res.get_header_value("Content-Type");
  // httplib keeps headers in a multimap: setting the type again with the provider would add a
  // second Content-Type beside this one.
  res.headers.erase("Content-Type");
  std::string body;
  body.swap(res.body);
  if (body.size() >= compress_from_bytes && is_compressible(content_type)) {
    // Set before the client's choice is known, because the plain form of such an answer depends on
    // Accept-Encoding as well. A JSON body of 1023 bytes skips this, one of 1024 gets it.
    res.set_header("Vary", "Accept-Encoding");
    if (accepts_gzip(req)) {
      prepare_body(res, gzip_compress(body), content_type, "gzip");
      return;
    }
  }
  prepare_body(res, std::move(body), content_type, {});
}

namespace {

// The quality of one Accept-Encoding entry ("gzip;q=0.5" gives 0.5); 1 when none is given and
// 0 when the value cannot be read.
double coding_quality(std::string_view parameters) {
  for (std::size_t start = 0; start < parameters.size();) {
    std::size_t end = parameters.find(';', start);
    if (end == std::string_view::npos) end = parameters.size();
    std::string_view parameter = text::trim_spaces_and_tabs(parameters.substr(start, end - start));
    if (parameter.size() > 2 && (parameter[0] == 'q' || parameter[0] == 'Q') &&
        parameter[1] == '=') {
      const std::string value(parameter.substr(2));
      char* rest = nullptr;
      const double quality = std::strtod(value.c_str(), &rest);
      // The whole value must parse: "0.5x" leaves `rest` at the "x" and gives 0, as do negative
      // numbers and NaN.
      return rest != nullptr && *rest == '\0' && quality > 0 ? quality : 0;
    }
    start = end + 1;
  }
  return 1;
}

}  // namespace

// Takes the highest quality over all header lines and entries. An entry that names gzip outweighs
// "*": "gzip;q=0, *" gives named 0 and any 1, and the answer is no.
bool accepts_gzip(const httplib::Request& req) {
  bool by_name = false;
  double named = 0;
  double any = 0;
  for (std::size_t i = 0; i < req.get_header_value_count("Accept-Encoding"); ++i) {
    const std::string header = req.get_header_value("Accept-Encoding", i);
    const std::string_view list(header);
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t end = list.find(',', start);
      if (end == std::string_view::npos) end = list.size();
      const std::string_view entry = list.substr(start, end - start);
      const std::size_t semicolon = entry.find(';');
      const std::string coding =
          text::ascii_lower(text::trim_spaces_and_tabs(entry.substr(0, semicolon)));
      const double quality =
          semicolon == std::string_view::npos ? 1 : coding_quality(entry.substr(semicolon + 1));
      if (coding == "gzip" || coding == "x-gzip") {
        by_name = true;
        named = std::max(named, quality);
      } else if (coding == "*") {
        any = std::max(any, quality);
      }
      start = end + 1;
    }
  }
  return by_name ? named > 0 : any > 0;
}

}  // namespace velmora::server

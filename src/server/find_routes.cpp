#include "server/find_routes.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "indexing/page_words.hpp"
#include "indexing/ranked_search.hpp"
#include "server/answers.hpp"
#include "text/text_rules.hpp"

namespace velmora::server {

namespace {

// A decimal integer, whitespace around it allowed; nothing otherwise.
std::optional<std::int64_t> integer_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string trimmed = text::trim_whitespace(*text);
  std::int64_t value = 0;
  const char* end = trimmed.data() + trimmed.size();
  const auto [stop, error] = std::from_chars(trimmed.data(), end, value);
  if (trimmed.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

void find(app_context& context, const request& in, httplib::Response& res) {
  indexing::find_request request;
  request.q = in.query("q").value_or("");
  request.offset = std::max<std::int64_t>(0, integer_of(in.query("offset")).value_or(0));
  request.limit = integer_of(in.query("limit")).value_or(indexing::find_default_limit);
  if (request.limit < 1) request.limit = indexing::find_default_limit;
  request.limit = std::min(request.limit, indexing::find_max_limit);
  request.path = in.query("path");
  const indexing::find_results results = indexing::find(context.locations.DB_PATH, request);
  if (results.failure) {
    // A search that failed says so, so that the page can tell it from one that found nothing.
    send_json(res, find_failure_answer(*results.failure));
    res.status = 500;
    return;
  }
  send_json(res, find_answer(results));
}

void get_find_status(app_context& context, const request&, httplib::Response& res) {
  indexing::page_words_build_snapshot snapshot;
  if (context.page_words) snapshot = context.page_words->snapshot();
  send_json(res, find_status_answer(snapshot));
}

}  // namespace velmora::server

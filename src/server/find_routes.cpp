#include "server/find_routes.hpp"

#include <charconv>
#include <cstdint>

#include "common/text.hpp"
#include "indexing/page_words.hpp"
#include "indexing/ranked_search.hpp"

namespace velmora::server {

namespace {

// A decimal integer, whitespace around it allowed; nothing otherwise.
std::optional<std::int64_t> integer_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string trimmed = trim_whitespace(*text);
  std::int64_t value = 0;
  const char* end = trimmed.data() + trimmed.size();
  const auto [stop, error] = std::from_chars(trimmed.data(), end, value);
  if (error != std::errc() || stop != end || trimmed.empty()) return std::nullopt;
  return value;
}

json terms_json(const indexing::find_query& query) {
  json terms = json::array();
  for (const auto& term : query.terms) {
    json item = json::object();
    item["text"] = term.text;
    item["phrase"] = term.phrase;
    item["excluded"] = term.excluded;
    terms.push_back(std::move(item));
  }
  return terms;
}

json results_json(const indexing::find_results& results) {
  json documents = json::array();
  for (const auto& document : results.documents) {
    json pages = json::array();
    for (const auto& page : document.pages) {
      json item = json::object();
      item["page"] = page.page;
      item["snippet"] = page.snippet();
      item["snippet_parts"] = page.snippet_parts;
      pages.push_back(std::move(item));
    }
    json item = json::object();
    item["path"] = document.path;
    item["name"] = document.name;
    item["folder"] = document.folder;
    item["page_count"] = document.page_count;
    item["pages"] = std::move(pages);
    documents.push_back(std::move(item));
  }
  json answer = json::object();
  answer["total_pages"] = results.total_pages;
  answer["total_documents"] = results.total_documents;
  answer["documents"] = std::move(documents);
  answer["query"] = json{{"terms", terms_json(results.query)}};
  answer["ranked"] = results.fully_ranked;
  answer["exact_totals"] = results.exact_totals;
  return answer;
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
  send_json(res, results_json(indexing::find(context.locations.DB_PATH, request)));
}

void get_find_status(app_context& context, const request&, httplib::Response& res) {
  indexing::page_words_build_snapshot snapshot;
  if (context.page_words) snapshot = context.page_words->snapshot();
  json answer = json::object();
  answer["is_building"] = snapshot.is_building;
  answer["done"] = snapshot.done;
  answer["built_pages"] = snapshot.built_pages;
  answer["total_pages"] = snapshot.total_pages;
  send_json(res, answer);
}

}  // namespace velmora::server

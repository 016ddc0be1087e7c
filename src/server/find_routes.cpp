#include "server/find_routes.hpp"

#include "indexing/page_words.hpp"
#include "indexing/ranked_search.hpp"
#include "server/answers.hpp"
#include "server/integer_parameter.hpp"

namespace velmora::server {

void find(app_context& context, const request& in, httplib::Response& res) {
  indexing::find_request request;
  request.q = in.query("q").value_or("");
  request.offset = find_offset.read(in);
  request.limit = find_limit.read(in);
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
  // Without a page_words object the default-constructed snapshot is answered.
  if (context.page_words) snapshot = context.page_words->snapshot();
  send_json(res, find_status_answer(snapshot));
}

}  // namespace velmora::server

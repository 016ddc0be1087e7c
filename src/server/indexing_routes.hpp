#pragma once
// The routes of the page text indexer and the full-text search.

#include "indexing/page_indexer.hpp"
#include "server/routing.hpp"

namespace velmora::server {

// The options of every run the server starts (by these routes or by watching the folders): the
// document fields name the folders below the root folders of the settings.
indexing::indexer_options run_options(app_context& context);

// GET "/index_start": withdraws any stop request and starts a run unless one is going;
// answers {"status": "started"} either way.
void index_start(app_context& context, const request& in, httplib::Response& res);
// GET "/index_stop": requests a stop and answers {"status": "stopping"} at once.
void index_stop(app_context& context, const request& in, httplib::Response& res);
// GET "/index_status": a copy of the indexer's record, taken under its lock.
void get_index_status(app_context& context, const request& in, httplib::Response& res);
// GET "/clear_index": the reset; blocks until it is done. {"status": "ok"} or an error object.
void clear_index(app_context& context, const request& in, httplib::Response& res);
// GET "/search?q=": the pages holding the phrase, at most indexing::search_limit, as a JSON
// array.
void search(app_context& context, const request& in, httplib::Response& res);

}  // namespace velmora::server

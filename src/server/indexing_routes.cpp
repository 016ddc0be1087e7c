/*
 * Answers the indexer and search routes by handing the context's database path and shared indexer
 * record to the indexing code, then sending the result as JSON. Starting, stopping, status and
 * clearing all meet in that one record; a context without it makes them throw before anything is
 * sent. Search uses only the database path, so it needs no record.
 */
#include "server/indexing_routes.hpp"

#include <stdexcept>

#include "indexing/full_text_search.hpp"
#include "indexing/indexer_status.hpp"
#include "indexing/page_indexer.hpp"
#include "library/folder_walk.hpp"
#include "server/answers.hpp"
#include "settings/config_store.hpp"

namespace velmora::server {

namespace {

indexing::indexer_status& indexer_of(app_context& context) {
  if (!context.indexer) throw std::logic_error("no indexer record");
  return *context.indexer;
}

}  // namespace

indexing::indexer_options run_options(app_context& context) {
  indexing::indexer_options options;
  // Without settings the options keep their default observers. The root folders are asked for on
  // each call, not kept here between runs.
  if (context.current_config)
    options.observers = indexing::standard_observers(
        library::normalise_roots(context.current_config->root_folders()));
  return options;
}

void index_start(app_context& context, const request&, httplib::Response& res) {
  indexing::start_indexing(context.locations.DB_PATH, indexer_of(context), run_options(context));
  send_json(res, json{{"status", "started"}});
}

void index_stop(app_context& context, const request&, httplib::Response& res) {
  indexer_of(context).request_stop();
  send_json(res, json{{"status", "stopping"}});
}

void get_index_status(app_context& context, const request&, httplib::Response& res) {
  send_json(res, index_status_answer(indexer_of(context).snapshot()));
}

void clear_index(app_context& context, const request&, httplib::Response& res) {
  send_json(res, reset_answer(indexing::clear_index(context.locations.DB_PATH, indexer_of(context),
                                                    run_options(context))));
}

void search(app_context& context, const request& in, httplib::Response& res) {
  // A request without "q" is searched as the empty text rather than refused.
  send_json(res,
            search_answer(indexing::search(context.locations.DB_PATH, in.query("q").value_or(""))));
}

}  // namespace velmora::server

#include "server/list_routes.hpp"

#include <stdexcept>

#include "lists/favorites.hpp"
#include "lists/history.hpp"
#include "server/answers.hpp"

namespace velmora::server {

namespace {

// The body's "path" when it is a JSON text; nothing when it is missing, null or another kind of
// value, which the lists could not report back. A body that is not an object is a failure.
std::optional<std::string> path_member(const request& in) {
  if (in.body == nullptr || !in.body->is_object()) {
    throw std::invalid_argument("the request body is not a JSON object");
  }
  const auto it = in.body->find("path");
  if (it == in.body->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

void fav_toggle(app_context& context, const request& in, httplib::Response& res) {
  const auto path = path_member(in);
  if (!path) {
    send_json(res, json{{"status", "error"}, {"message", "path is required"}});
    return;
  }
  const bool added = lists::toggle_favorite(context.locations.DB_PATH, *path);
  send_json(res, json{{"status", "ok"}, {"added", added}});
}

void fav_list(app_context& context, const request&, httplib::Response& res) {
  send_json(res, listing_answer(lists::list_favorites(context.locations.DB_PATH)));
}

void history_log(app_context& context, const request& in, httplib::Response& res) {
  if (const auto path = path_member(in)) lists::log_opened(context.locations.DB_PATH, *path);
  send_json(res, json{{"status", "ok"}});
}

void get_history(app_context& context, const request&, httplib::Response& res) {
  send_json(res, listing_answer(lists::recent_history(context.locations.DB_PATH)));
}

}  // namespace velmora::server

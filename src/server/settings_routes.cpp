/*
 * Moves settings between JSON requests and `context.current_config`. The saving handlers pick one
 * member out of the parsed body with `member_or`, hand it to the configuration and answer with the
 * shared `status_ok` object; the reading handlers turn the configuration's current values into an
 * answer.
 */
#include "server/settings_routes.hpp"

#include <stdexcept>

#include "server/answers.hpp"
#include "settings/config_store.hpp"

namespace velmora::server {

namespace {

// The body's member `key`, or `fallback` when the body has none. A body that is not an object
// throws, which the boundary answers with 500.
const json& member_or(const request& req, const char* key, const json& fallback) {
  if (req.body == nullptr || !req.body->is_object()) {
    throw std::invalid_argument("request body is not a JSON object");
  }
  const auto found = req.body->find(key);
  // The reference points into the request's body or at `fallback`, not at a copy, so a fallback
  // must outlive its use; the callers keep theirs in statics.
  return found != req.body->end() ? *found : fallback;
}

const json& status_ok() {
  static const json answer = {{"status", "ok"}};
  return answer;
}

}  // namespace

void update_paths(app_context& context, const request& req, httplib::Response& res) {
  static const json no_paths = json::array();
  context.current_config->set_root_paths(member_or(req, "paths", no_paths));
  send_json(res, status_ok());
}

void save_prefs(app_context& context, const request& req, httplib::Response& res) {
  static const json default_theme = 0;
  context.current_config->set_theme_mode(member_or(req, "theme_mode", default_theme));
  send_json(res, status_ok());
}

void save_language(app_context& context, const request& req, httplib::Response& res) {
  static const json none = nullptr;
  // Stays outside the `try`: a body that is not an object must leave as an exception, while a bad
  // tag becomes the 400 below.
  const json& tag = member_or(req, "language", none);
  try {
    // An absent member arrives here as null and ends in the same 400 as an `invalid_argument` from
    // `set_language`.
    if (!tag.is_string()) throw std::invalid_argument("no language tag");
    context.current_config->set_language(tag.get<std::string>());
  } catch (const std::invalid_argument&) {
    res.status = 400;
    return;
  }
  send_json(res, status_ok());
}

void get_language(app_context& context, const request&, httplib::Response& res) {
  send_json(res, language_answer(context.current_config->language()));
}

void get_init(app_context& context, const request&, httplib::Response& res) {
  send_json(res, init_answer(context.current_config->known_members()));
}

}  // namespace velmora::server

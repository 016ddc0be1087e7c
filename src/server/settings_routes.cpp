#include "server/settings_routes.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "server/answers.hpp"
#include "settings/config_store.hpp"
#include "settings/library_folders.hpp"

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

// A change of one library folder: its "path" and the "version" the page saw, or nothing when
// the body does not give them as texts.
struct folder_request {
  std::string folder;
  std::optional<std::string> seen_version;
};

std::optional<folder_request> folder_request_of(const request& req) {
  static const json none = nullptr;
  const json& path = member_or(req, "path", none);
  const json& version = member_or(req, "version", none);
  if (!path.is_string() || path.get_ref<const std::string&>().empty()) return std::nullopt;
  if (!version.is_null() && !version.is_string()) return std::nullopt;
  folder_request out{path.get<std::string>(), std::nullopt};
  if (version.is_string()) out.seen_version = version.get<std::string>();
  return out;
}

using folder_change = settings::folders_change (*)(settings::config_store&, std::string_view,
                                                   const std::optional<std::string>&);

// Makes `change` of the folder the request names. A stale change is a conflict with the list as
// it stands; its answer carries that list.
void change_folder(app_context& context, const request& req, httplib::Response& res,
                   folder_change change) {
  const auto wanted = folder_request_of(req);
  if (!wanted) {
    res.status = 400;
    return;
  }
  const settings::folders_change made =
      change(*context.current_config, wanted->folder, wanted->seen_version);
  send_json(res, folders_change_answer(made));
  if (made.outcome == settings::folders_outcome::stale) res.status = 409;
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

void get_roots(app_context& context, const request&, httplib::Response& res) {
  send_json(res, folders_answer(settings::current_folders(*context.current_config)));
}

void add_root(app_context& context, const request& req, httplib::Response& res) {
  change_folder(context, req, res, settings::add_library_folder);
}

void remove_root(app_context& context, const request& req, httplib::Response& res) {
  change_folder(context, req, res, settings::remove_library_folder);
}

}  // namespace velmora::server

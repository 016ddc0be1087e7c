/*
 * Serves the folder-watching setting and its state over HTTP. A change is stored in the settings
 * first and then announced to the watcher, while the status answer joins separate readings of the
 * settings, the watcher and the last scan.
 */
#include "server/watch_routes.hpp"

#include <stdexcept>

#include "library/scan_report.hpp"
#include "server/answers.hpp"
#include "settings/config_store.hpp"
#include "watch/library_watch.hpp"

namespace velmora::server {

void watch_settings(app_context& context, const request& in, httplib::Response& res) {
  if (in.body == nullptr || !in.body->is_object())
    throw std::invalid_argument("request body is not a JSON object");
  if (context.current_config == nullptr) throw std::logic_error("no settings record");
  const auto enabled = in.body->find("enabled");
  if (enabled == in.body->end() || !enabled->is_boolean()) {
    send_json(res, json{{"status", "error"}, {"message", "\"enabled\" must be true or false"}});
    res.status = 400;
    return;
  }
  // Stored before the watcher is told, because the watcher reads the setting back from this
  // record. A save that throws skips the announcement.
  context.current_config->set_watch_folders(enabled->get<bool>());
  if (context.watcher != nullptr) context.watcher->settings_changed();
  send_json(res, json{{"status", "ok"}});
}

void get_watch_status(app_context& context, const request&, httplib::Response& res) {
  if (context.current_config == nullptr) throw std::logic_error("no settings record");
  // Without a watcher or a scan record, default-constructed values stand in.
  const watch::watch_snapshot watched =
      context.watcher != nullptr ? context.watcher->snapshot() : watch::watch_snapshot{};
  const library::scan_findings last_scan =
      context.last_scan != nullptr ? context.last_scan->snapshot() : library::scan_findings{};
  send_json(res, watch_status_answer(context.current_config->watch_folders(), watched, last_scan));
}

}  // namespace velmora::server

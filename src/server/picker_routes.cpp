/*
 * Runs the folder picker and turns its result into the answer, holding this request until the
 * picker returns.
 */
#include "server/picker_routes.hpp"

#include "settings/folder_picker.hpp"

namespace velmora::server {

void browse(app_context& context, const request&, httplib::Response& res) {
  // A picker set in the context takes precedence over the default one.
  const auto picker = context.folder_picker.empty() ? settings::folder_picker_beside_executable()
                                                    : context.folder_picker;
  const auto chosen = settings::run_folder_picker(picker);
  if (chosen) {
    send_json(res, json{{"status", "ok"}, {"path", *chosen}});
  } else {
    send_json(res, json{{"status", "cancel"}});
  }
}

}  // namespace velmora::server

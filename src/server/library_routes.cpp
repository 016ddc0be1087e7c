#include "server/library_routes.hpp"

#include <stdexcept>
#include <utility>

#include "library/folder_scanner.hpp"
#include "library/library_tree.hpp"
#include "library/scan_status.hpp"
#include "server/answers.hpp"
#include "settings/config_store.hpp"

namespace velmora::server {

namespace {

library::scan_status& scan_record(const app_context& context) {
  if (context.scan == nullptr) throw std::logic_error("no scan record");
  return *context.scan;
}

}  // namespace

void scan_start(app_context& context, const request&, httplib::Response& res) {
  const settings::config_store* settings = context.current_config;
  library::scan_inputs inputs{
      context.locations.DB_PATH, context.locations.TREE_FILE, context.locations.DATA_DIR,
      // Without a settings record the scan is abandoned rather than run over an empty list,
      // which would delete every row.
      [settings] {
        if (settings == nullptr) throw std::logic_error("no settings record");
        return settings->root_folders();
      }};
  library::start_scan(scan_record(context), std::move(inputs));
  send_json(res, json{{"status", "started"}});
}

void get_scan_status(app_context& context, const request&, httplib::Response& res) {
  send_json(res, scan_status_answer(scan_record(context).snapshot()));
}

void get_tree(app_context& context, const request&, httplib::Response& res) {
  send_json(res, tree_answer(library::read_tree_file(context.locations.TREE_FILE)));
}

}  // namespace velmora::server

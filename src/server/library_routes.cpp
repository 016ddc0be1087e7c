#include "server/library_routes.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/gzip.hpp"
#include "library/folder_scanner.hpp"
#include "library/library_tree.hpp"
#include "library/scan_status.hpp"
#include "server/answers.hpp"
#include "server/compressed_tree.hpp"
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

void get_tree(app_context& context, const request& in, httplib::Response& res) {
  const std::optional<std::string> text = library::read_tree_text(context.locations.TREE_FILE);
  if (!text) {
    send_json(res, tree_answer(std::nullopt));
    return;
  }
  // A large library's tree goes out gzip-compressed, or not compressed at all: never through
  // httplib's own compression (see send_prepared). The kept compressed answer serves both.
  constexpr std::string_view media_type = "application/json";
  const auto& data_dir = context.locations.DATA_DIR;
  std::string compressed = compressed_tree_answer(*text, compressed_tree_file(data_dir), data_dir);
  if (accepts_gzip(in.http)) {
    send_prepared(res, std::move(compressed), media_type, "gzip");
    return;
  }
  std::optional<std::string> plain = gzip_decompress(compressed);
  // A kept copy damaged on the disk: the answer made afresh.
  if (!plain) plain = to_answer_text(tree_answer(json::parse(*text)));
  send_prepared(res, std::move(*plain), media_type);
}

}  // namespace velmora::server

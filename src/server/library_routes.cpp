#include "server/library_routes.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "json_form/fingerprint.hpp"
#include "library/folder_scanner.hpp"
#include "library/library_tree.hpp"
#include "library/scan_report.hpp"
#include "library/scan_status.hpp"
#include "server/answers.hpp"
#include "server/compressed_tree.hpp"
#include "server/file_sender.hpp"
#include "settings/config_store.hpp"

namespace velmora::server {

namespace {

library::scan_status& scan_record(const app_context& context) {
  if (context.scan == nullptr) throw std::logic_error("no scan record");
  return *context.scan;
}

}  // namespace

bool start_library_scan(app_context& context, bool automatic) {
  const settings::config_store* settings = context.current_config;
  library::scan_inputs inputs{
      context.locations.DB_PATH, context.locations.TREE_FILE, context.locations.DATA_DIR,
      // Without a settings record the scan is abandoned rather than run over an empty list,
      // which would delete every row.
      [settings] {
        if (settings == nullptr) throw std::logic_error("no settings record");
        return settings->root_folders();
      }};
  // The page asks for the library's list as soon as the scan is done, and at every start: it is
  // made and kept while the scan ends, not while the page waits.
  inputs.tree_written = [data_dir = context.locations.DATA_DIR](std::string_view tree_text) {
    compressed_answer(tree_file_list, tree_text, json_form::content_fingerprint(tree_text),
                      data_dir);
  };
  inputs.keep_roots_away = automatic;
  if (library::scan_report* report = context.last_scan) {
    inputs.ended = [report, automatic](const library::scan_outcome& outcome) {
      report->record(outcome, automatic);
    };
  }
  return library::start_scan(scan_record(context), std::move(inputs));
}

void scan_start(app_context& context, const request&, httplib::Response& res) {
  start_library_scan(context, false);
  send_json(res, json{{"status", "started"}});
}

void auto_scan_start(app_context& context, const request&, httplib::Response& res) {
  start_library_scan(context, true);
  send_json(res, json{{"status", "started"}});
}

void get_scan_status(app_context& context, const request&, httplib::Response& res) {
  send_json(res, scan_status_answer(scan_record(context).snapshot()));
}

namespace {

// An answer made from the tree file: before any scan `kind`'s answer for no file, else the kept
// compressed copy, gzip-compressed or plain as the request accepts.
void send_from_tree_file(app_context& context, const request& in, httplib::Response& res,
                         const tree_file_answer& kind) {
  const std::optional<std::string> text = library::read_tree_text(context.locations.TREE_FILE);
  if (!text) {
    send_json(res, kind.without_tree_file());
    return;
  }
  // The page asks again after every scan, mostly for the same tree: a weak entity tag made from
  // the tree's text lets it learn that in a few bytes, with 304 (the answer differs by its
  // coding, hence weak).
  const std::string fingerprint = json_form::content_fingerprint(*text);
  const std::string tag = "W/\"" + fingerprint + "\"";
  res.set_header("ETag", tag);
  if (none_match_hits(in.http.get_header_value("If-None-Match"), tag)) {
    res.status = 304;
    return;
  }
  // A large library's tree goes out gzip-compressed, or not compressed at all: never through
  // httplib's own compression (see send_prepared). The kept compressed answer serves both.
  constexpr std::string_view media_type = "application/json";
  tree_file_texts answer = compressed_answer(kind, *text, fingerprint, context.locations.DATA_DIR);
  if (accepts_gzip(in.http)) {
    send_prepared(res, std::move(answer.compressed), media_type, "gzip");
    return;
  }
  send_prepared(res, std::move(answer.plain), media_type);
}

}  // namespace

void get_tree(app_context& context, const request& in, httplib::Response& res) {
  send_from_tree_file(context, in, res, tree_file_content);
}

void library_list(app_context& context, const request& in, httplib::Response& res) {
  send_from_tree_file(context, in, res, tree_file_list);
}

}  // namespace velmora::server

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

// Whether an If-None-Match value names `tag`, compared weakly: "*", or `tag` in its list.
bool names_tag(std::string_view header, std::string_view tag) {
  const std::string_view opaque = tag.substr(2);  // without "W/"
  for (std::size_t start = 0; start < header.size();) {
    std::size_t end = header.find(',', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view entry = header.substr(start, end - start);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (entry.starts_with("W/")) entry.remove_prefix(2);
    if (entry == "*" || entry == opaque) return true;
    start = end + 1;
  }
  return false;
}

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
  // The page asks for the library's list as soon as the scan is done, and at every start: it is
  // made and kept while the scan ends, not while the page waits.
  inputs.tree_written = [data_dir = context.locations.DATA_DIR](std::string_view tree_text) {
    compressed_answer(tree_file_list, tree_text, kept_answer_file(tree_file_list, data_dir),
                      data_dir);
  };
  library::start_scan(scan_record(context), std::move(inputs));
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
  const std::string tag = "W/\"" + content_fingerprint(*text) + "\"";
  res.set_header("ETag", tag);
  if (names_tag(in.http.get_header_value("If-None-Match"), tag)) {
    res.status = 304;
    return;
  }
  // A large library's tree goes out gzip-compressed, or not compressed at all: never through
  // httplib's own compression (see send_prepared). The kept compressed answer serves both.
  constexpr std::string_view media_type = "application/json";
  const auto& data_dir = context.locations.DATA_DIR;
  std::string compressed =
      compressed_answer(kind, *text, kept_answer_file(kind, data_dir), data_dir);
  if (accepts_gzip(in.http)) {
    send_prepared(res, std::move(compressed), media_type, "gzip");
    return;
  }
  std::optional<std::string> plain = gzip_decompress(compressed);
  if (!plain) plain = kind.answer_text(*text);  // not reached: the copy is checked when read
  send_prepared(res, std::move(*plain), media_type);
}

}  // namespace

void get_tree(app_context& context, const request& in, httplib::Response& res) {
  send_from_tree_file(context, in, res, tree_file_content);
}

void library_list(app_context& context, const request& in, httplib::Response& res) {
  send_from_tree_file(context, in, res, tree_file_list);
}

}  // namespace velmora::server

/*
 * Turns plain results, snapshots and settings into JSON values, and a JSON value into the text of
 * an answer. A route calls the function for its answer and passes the value on to be sent, as
 * about does with about_answer. The functions work from their arguments alone and share no state,
 * so they need no order of calls. Lists built here begin as explicit arrays, so that one with
 * nothing in it goes out as [] and not as the null of a default value. Finished parts are moved
 * into the answer that holds them.
 */
#include "server/answers.hpp"

#include <map>
#include <unordered_set>
#include <utility>

#include "text/text_rules.hpp"

namespace velmora::server {

// The -1 leaves out line breaks and indentation, and the false keeps letters outside ASCII
// unescaped. The error handler has to be named: with the library's default, dump throws on invalid
// UTF-8, so a single path with stray bytes would cost the whole answer.
std::string to_answer_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json search_answer(const std::vector<indexing::search_hit>& hits) {
  json results = json::array();
  for (const indexing::search_hit& hit : hits) {
    results.push_back(json{{"path", hit.path},
                           {"name", hit.name},
                           {"folder", hit.folder},
                           {"page", hit.page},
                           {"snippet", hit.snippet}});
  }
  return results;
}

// The totals are passed on from the results, not counted from the documents listed here.
json find_answer(const indexing::find_results& results) {
  json documents = json::array();
  for (const indexing::found_document& document : results.documents) {
    // Made anew for each document, since the array is moved into that document's object below.
    json pages = json::array();
    for (const indexing::found_page& page : document.pages) {
      pages.push_back(json{
          {"page", page.page}, {"snippet", page.snippet()}, {"snippet_parts", page.snippet_parts}});
    }
    json found = json{{"path", document.path},
                      {"name", document.name},
                      {"folder", document.folder},
                      {"page_count", document.page_count},
                      {"pages", std::move(pages)}};
    // The key is left out, not sent as an empty list, when no field matched; a reader of the
    // answer must test for its presence.
    if (!document.matched.empty()) {
      json matched = json::array();
      for (const indexing::matched_field& field : document.matched)
        matched.push_back(json{{"field", indexing::field_key(field.field)}, {"text", field.text}});
      found["matched"] = std::move(matched);
    }
    documents.push_back(std::move(found));
  }
  // Excluded terms are listed beside the others and told apart by their flag alone.
  json terms = json::array();
  for (const indexing::find_term& term : results.query.terms) {
    terms.push_back(
        json{{"text", term.text}, {"phrase", term.phrase}, {"excluded", term.excluded}});
  }
  json answer{{"total_pages", results.total_pages}, {"total_documents", results.total_documents},
              {"documents", std::move(documents)},  {"query", json{{"terms", std::move(terms)}}},
              {"ranked", results.fully_ranked},     {"exact_totals", results.exact_totals}};
  // Added last and only when there is a suggestion, so the key is absent rather than null without
  // one.
  if (results.did_you_mean) answer["did_you_mean"] = *results.did_you_mean;
  return answer;
}

json find_failure_answer(const std::string& message) {
  return json{{"status", "error"}, {"message", message}};
}

json find_status_answer(const indexing::page_words_build_snapshot& record) {
  return json{{"is_building", record.is_building},
              {"done", record.done},
              {"built_pages", record.built_pages},
              {"total_pages", record.total_pages}};
}

json index_status_answer(const indexing::indexer_snapshot& record) {
  return json{{"is_indexing", record.is_indexing},
              {"total_files", record.total_files},
              {"processed", record.processed},
              {"current", record.current},
              {"done", record.done},
              {"stop_flag", record.stop_flag}};
}

// The failure's text is read without a test of its own, which relies on failure being set whenever
// ok() is false.
json reset_answer(const indexing::reset_outcome& outcome) {
  if (outcome.ok()) return json{{"status", "ok"}};
  return json{{"status", "error"}, {"message", *outcome.failure}};
}

json scan_status_answer(const library::scan_snapshot& record) {
  return json{{"is_scanning", record.is_scanning},
              {"total_files", record.total_files},
              {"done", record.done}};
}

json init_answer(const settings::known_settings& values) {
  return json{{"paths", values.root_paths}, {"theme_mode", values.theme_mode}};
}

json file_status_answer(const documents::library_file_state& state) {
  return json{{"in_library", state.in_library}, {"exists", state.exists}};
}

json folders_answer(const settings::library_folders& folders) {
  return json{{"paths", folders.paths}, {"version", folders.version}};
}

json folders_change_answer(const settings::folders_change& change) {
  // "ok" is the starting value and the two other outcomes replace it, so an outcome added to the
  // enum would be reported as "ok" until it gets a line here.
  const char* status = "ok";
  if (change.outcome == settings::folders_outcome::unchanged) status = "unchanged";
  if (change.outcome == settings::folders_outcome::stale) status = "stale";
  return json{
      {"status", status}, {"paths", change.folders.paths}, {"version", change.folders.version}};
}

// The content is taken by value so that a large tree can be moved out instead of copied; its keys
// are not checked or changed.
json tree_answer(std::optional<json> tree_file) {
  if (tree_file) return std::move(*tree_file);
  // Before the first scan: a tree of no name and no type, only its empty children.
  return json{{"tree", json{{"children", json::array()}}}, {"flat", json::array()}};
}

// One pass over the list. For "/x/a.pdf" and "/x/b.pdf", both labelled "x" and named like their
// files, it gives folders ["/x/"], labels ["x"] and files [0, "a.pdf", 0, "b.pdf"].
json library_list_answer(bool ready, const std::vector<listed_file>& files) {
  json folders = json::array();
  json labels = json::array();
  json listed = json::array();
  // The views here and in the folder map point into the strings of `files`, which must stay
  // unchanged while the loop runs. The JSON arrays hold copies of the text, so the answer does not
  // depend on `files` afterwards.
  std::unordered_set<std::string_view> seen;
  seen.reserve(files.size());
  // Maps a folder and its label to their common place in "folders" and "labels".
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> folder_index;
  // Files of one folder mostly come one after the other.
  std::pair<std::string_view, std::string_view> last_folder;
  std::size_t last_index = 0;
  for (const listed_file& file : files) {
    const std::string_view path = file.path;
    // Skipped before the folder is looked up, so a repeated path with another label adds no folder
    // that no file uses.
    if (!seen.insert(path).second) continue;
    const std::size_t cut = path.rfind('/');
    // The slash stays with the folder: in "/x/a.pdf" the last one is at 2, so the rest starts at 3
    // and the folder is "/x/". Without a slash the folder is empty and the rest is the whole path.
    // Joining folder and rest therefore always gives the path back.
    const std::size_t rest_at = cut == std::string_view::npos ? 0 : cut + 1;
    const std::pair<std::string_view, std::string_view> folder{path.substr(0, rest_at), file.label};
    // The test for an empty map is needed for the first file: last_folder starts as two empty
    // views, so a path without a slash and with an empty label would pass for a folder already
    // listed, and index 0 would point at nothing.
    if (folder_index.empty() || folder != last_folder) {
      // The size is taken before the insertion, so the first folder gets 0 and the next 1. That
      // equals its position in both arrays only as long as each new folder is pushed to both,
      // once. For a known folder try_emplace changes nothing and gives back the entry with its old
      // index.
      const auto [at, added] = folder_index.try_emplace(folder, folder_index.size());
      if (added) {
        folders.push_back(folder.first);
        labels.push_back(folder.second);
      }
      last_folder = folder;
      last_index = at->second;
    }
    listed.push_back(last_index);
    const std::string_view rest = path.substr(rest_at);
    // A plain string stands for both name and rest when they are equal; otherwise the pair keeps
    // the rest, without which the path could not be put together again.
    if (file.name == rest) {
      listed.push_back(file.name);
    } else {
      listed.push_back(json::array({file.name, rest}));
    }
  }
  return json{{"ready", ready},
              {"folders", std::move(folders)},
              {"labels", std::move(labels)},
              {"files", std::move(listed)}};
}

json ocr_status_answer(const settings::ocr_settings& setting, bool available,
                       const ocr::ocr_progress& progress) {
  // Asked once, so that the test for a value and the value sent come from the same result. An
  // unknown time goes out as null, which keeps it apart from 0 seconds.
  const std::optional<double> seconds_left = progress.seconds_left();
  // "stopping" needs a running pass as well as the request, so a request still set after the pass
  // has ended does not show as stopping.
  return json{{"enabled", setting.enabled},
              {"languages", setting.languages},
              {"available", available},
              {"running", progress.pass.running},
              {"stopping", progress.pass.running && progress.pass.stop_requested},
              {"waiting_for_indexing", progress.pass.waiting_for_indexing},
              {"workers", progress.pass.workers},
              {"pages_done", progress.pages.done()},
              {"pages_total", progress.pages.total()},
              {"pages_left", progress.pages.waiting},
              {"pages_recognised", progress.pages.recognised},
              {"pages_failed", progress.pages.failed},
              {"seconds_left", seconds_left ? json(*seconds_left) : json(nullptr)},
              {"current", progress.pass.current},
              {"error", progress.pass.last_error}};
}

json library_health_answer(const indexing::library_health& health,
                           const std::vector<library::folder_unlisted>& unlisted) {
  json counts = json::object();
  // Goes through the list of reasons, not through the files, so a reason that no file has still
  // gets its key.
  for (const indexing::health_reason reason : indexing::all_health_reasons)
    counts[std::string(indexing::reason_name(reason))] = health.count(reason);
  json files = json::array();
  for (const indexing::unread_file& f : health.files) {
    // Name and folder label are worked out from the path by the text rules; the record itself
    // supplies the rest.
    files.push_back(json{{"path", f.path},
                         {"name", text::display_name(f.path)},
                         {"folder", text::folder_label(f.path)},
                         {"reason", indexing::reason_name(f.reason)},
                         {"message", f.message},
                         {"pages", f.page_count},
                         {"pages_without_text", f.pages_without_text},
                         {"pages_recognised", f.pages_recognised}});
  }
  // These entries carry no reason and no page counts, unlike those of "files".
  json busy = json::array();
  for (const indexing::unread_file& f : health.busy) {
    busy.push_back(json{{"path", f.path},
                        {"name", text::display_name(f.path)},
                        {"folder", text::folder_label(f.path)},
                        {"message", f.message}});
  }
  json folders = json::array();
  for (const library::folder_unlisted& f : unlisted) {
    folders.push_back(json{{"path", f.path},
                           {"name", text::display_name(f.path)},
                           {"folder", text::folder_label(f.path)},
                           {"documents_removed", f.documents_removed}});
  }
  return json{{"counts", std::move(counts)},
              {"files", std::move(files)},
              {"busy_files", std::move(busy)},
              {"unlisted_folders", std::move(folders)},
              {"orphan_pages", health.orphan_pages}};
}

json watch_status_answer(std::optional<bool> setting, const watch::watch_snapshot& watched,
                         const library::scan_findings& last_scan) {
  json away = json::array();
  for (const library::root_away& root : last_scan.roots_away) {
    away.push_back(json{{"root", root.root},
                        {"present", root.present},
                        {"documents", root.documents},
                        {"kept", root.kept}});
  }
  // An unset choice gives "enabled" false and "decided" false, a chosen "off" gives false and
  // true. "available" turns false only when there are no notifications and an error text is
  // present; no notifications with an empty error still counts as available. With 2 scans and 3
  // runs started, "changes" is 5.
  return json{{"enabled", setting.value_or(false)},
              {"decided", setting.has_value()},
              {"watching", watched.watching},
              {"available", watched.notifications || watched.error.empty()},
              {"error", watched.error},
              {"watched_folders", watched.watched_folders},
              {"polled_folders", watched.polled_folders},
              {"watch_limit", watched.watch_limit},
              {"system_watch_limit", watched.system_watch_limit},
              {"offline_roots", watched.offline_roots},
              {"offline_documents", watched.offline_documents},
              {"scans_started", watched.scans_started},
              {"runs_started", watched.runs_started},
              {"changes", watched.scans_started + watched.runs_started},
              {"idle", watched.idle},
              {"last_scan", json{{"known", last_scan.known},
                                 {"finished", last_scan.finished},
                                 {"automatic", last_scan.automatic},
                                 {"roots_away", std::move(away)}}}};
}

json about_answer(std::string_view version) { return json{{"version", version}}; }

json language_answer(const std::string& tag) {
  // Both branches are wrapped in json because the conditional operator needs one common type for
  // null and string.
  return json{{"language", tag.empty() ? json(nullptr) : json(tag)}};
}

json hits_answer(const std::vector<documents::hit_place>& hits) {
  json answer = json::array();
  for (const documents::hit_place& hit : hits) {
    // The box's two corners become a corner and a size: x0 72 and x1 200 give x 72 and width 128.
    // The page's size goes with each hit, as pages of one document can differ in size.
    answer.push_back(json{{"page", hit.page},
                          {"x", hit.box.x0},
                          {"y", hit.box.y0},
                          {"width", hit.box.x1 - hit.box.x0},
                          {"height", hit.box.y1 - hit.box.y0},
                          {"page_width", hit.page_width},
                          {"page_height", hit.page_height}});
  }
  return answer;
}

json listing_answer(const lists::entry_list& entries) {
  json out = json::array();
  // Only path and name are passed on, whatever else an entry holds.
  for (const auto& entry : entries) out.push_back(json{{"path", entry.path}, {"name", entry.name}});
  return out;
}

}  // namespace velmora::server

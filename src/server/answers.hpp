#pragma once
// The JSON answers that the routes shape from the domain's plain results: every key, its order
// and its JSON type. The domain folders return C++ values (hits, snapshots, outcomes, settings)
// and know nothing of these forms.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/document_delivery.hpp"
#include "documents/library_files.hpp"
#include "indexing/full_text_search.hpp"
#include "indexing/indexer_status.hpp"
#include "indexing/library_health.hpp"
#include "indexing/page_indexer.hpp"
#include "indexing/page_words.hpp"
#include "indexing/ranked_search.hpp"
#include "json_form/json_form.hpp"
#include "library/scan_report.hpp"
#include "library/scan_status.hpp"
#include "lists/list_entry.hpp"
#include "ocr/ocr_pass.hpp"
#include "settings/config_store.hpp"
#include "settings/library_folders.hpp"
#include "watch/library_watch.hpp"

namespace velmora::server {

// The text of a JSON answer: compact, UTF-8 kept, invalid UTF-8 replaced by U+FFFD.
std::string to_answer_text(const json& value);

// "/search": [{"path", "name", "folder", "page", "snippet"}, ...] in the hits' order.
json search_answer(const std::vector<indexing::search_hit>& hits);

// "/find": {"total_pages", "total_documents", "documents": [{"path", "name", "folder",
// "page_count", "pages": [{"page", "snippet", "snippet_parts"}, ...]}, ...], "query":
// {"terms": [{"text", "phrase", "excluded"}, ...]}, "ranked", "exact_totals"}. A document found
// by its fields also has "matched": [{"field", "text"}, ...] after its "pages" (the field's
// name: "name", "folders", "title", "author", "subject" or "keywords"); a query with a
// suggested spelling also has "did_you_mean" at the end.
json find_answer(const indexing::find_results& results);
// A "/find" that failed: {"status": "error", "message"}, the message the failure's own text.
json find_failure_answer(const std::string& message);

// "/find_status": {"is_building", "done", "built_pages", "total_pages"}.
json find_status_answer(const indexing::page_words_build_snapshot& record);

// "/index_status": the record's six fields, {"is_indexing", "total_files", "processed",
// "current", "done", "stop_flag"}.
json index_status_answer(const indexing::indexer_snapshot& record);

// "/clear_index": {"status": "ok"}, or {"status": "error", "message": the failure's text}.
json reset_answer(const indexing::reset_outcome& outcome);

// "/scan_status": {"is_scanning", "total_files", "done"}.
json scan_status_answer(const library::scan_snapshot& record);

// "/get_init": {"paths": root_paths, "theme_mode": theme_mode}, each as the settings hold it.
json init_answer(const settings::known_settings& values);

// "/file_status": {"in_library": ..., "exists": ...}.
json file_status_answer(const documents::library_file_state& state);

// "/get_roots": {"paths": root_paths as the settings hold it, "version": its version}.
json folders_answer(const settings::library_folders& folders);
// "/add_root" and "/remove_root": {"status": "ok" (changed), "unchanged" or "stale", "paths",
// "version"}: the folders as they stand after the change, or as they stand instead of the
// version the page named.
json folders_change_answer(const settings::folders_change& change);

// "/get_tree": the tree file's content, or {"tree": {"children": []}, "flat": []} before any
// scan has written one.
json tree_answer(std::optional<json> tree_file);

// One flat-list entry of the tree file as "/library_list" gives it.
struct listed_file {
  std::string name;   // "n"
  std::string path;   // "p"
  std::string label;  // "d"
};

// "/library_list": the tree file's flat list in the page's compact form, each path once (its
// first entry), in the list's order:
// {"ready": `ready` (the tree has a name: a scan wrote it),
//  "folders": [the distinct folders of the paths, each as its paths begin: up to and with the
//              last "/", or "" for a path without one],
//  "labels": [the folder label of each of "folders"],
//  "files": [folder, name, folder, name, ...]}.
// Each file is two elements: the index of its folder in "folders" (and "labels"), then its
// name, which is also the rest of its path; when the name differs from that rest, the element
// is [name, rest]. Two entries with the same folder and different labels get a folder each.
json library_list_answer(bool ready, const std::vector<listed_file>& files);

// "/ocr_status": {"enabled", "languages", "available", "running", "stopping",
// "waiting_for_indexing", "workers", "pages_done", "pages_total", "pages_left", "pages_recognised",
// "pages_failed", "seconds_left" (null until known), "current", "error"}.
json ocr_status_answer(const settings::ocr_settings& setting, bool available,
                       const ocr::ocr_progress& progress);

// "/library_health": {"counts": {reason: files, ...} with every reason, "files": [{"path",
// "name", "folder", "reason", "message", "pages", "pages_without_text", "pages_recognised"},
// ...]} in the files' order, then "busy_files": [{"path", "name", "folder", "message"}, ...]
// (files held from reading, to be tried again), "unlisted_folders": [{"path", "name",
// "folder", "documents_removed"}, ...] (the folders the last scan could not list) and
// "orphan_pages" (page rows of no file).
json library_health_answer(const indexing::library_health& health,
                           const std::vector<library::folder_unlisted>& unlisted = {});

// "/watch_status": {"enabled" (the setting; false until chosen), "decided" (the user has
// chosen), "watching", "available" (the system's notifications could be had), "error",
// "watched_folders", "polled_folders", "watch_limit", "system_watch_limit", "offline_roots":
// [roots as the settings write them], "offline_documents": [their documents, in that order],
// "scans_started", "runs_started", "changes" (the two summed: the page reloads what it shows
// when it grows), "idle", "last_scan": {"known", "finished", "automatic", "roots_away":
// [{"root", "present", "documents", "kept"}, ...]}}.
json watch_status_answer(std::optional<bool> setting, const watch::watch_snapshot& watched,
                         const library::scan_findings& last_scan);
// "/about": {"version": the program's version}.
json about_answer(std::string_view version);
// "/get_language": {"language": the saved tag}, or {"language": null} when none was saved.
json language_answer(const std::string& tag);

// "/hits": [{"page", "x", "y", "width", "height", "page_width", "page_height"}, ...], one per
// hit in the document's order; coordinates in points from the page's top left.
json hits_answer(const std::vector<documents::hit_place>& hits);

// "/fav_list" and "/get_history": [{"path", "name"}, ...] in the list's order.
json listing_answer(const lists::entry_list& entries);

}  // namespace velmora::server

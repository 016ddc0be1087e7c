/*
 * Binds each path and method the server answers to its handler, in one constant table. The
 * handlers come from the headers included here and take the application context, the request and
 * the response to fill, so a new route needs its header and one row. Rows that end at the handler
 * take the defaults for matching and HEAD; "/static/" alone sets both. Its prefix has to agree
 * with the one `static_file` cuts off the path. The method does not tell whether a route changes
 * anything: "/ocr_start" and "/ocr_stop" are GET routes.
 */
#include "server/routes.hpp"

#include "server/about_routes.hpp"
#include "server/document_routes.hpp"
#include "server/find_routes.hpp"
#include "server/heartbeat_routes.hpp"
#include "server/indexing_routes.hpp"
#include "server/library_routes.hpp"
#include "server/list_routes.hpp"
#include "server/ocr_routes.hpp"
#include "server/page_routes.hpp"
#include "server/picker_routes.hpp"
#include "server/settings_routes.hpp"
#include "server/watch_routes.hpp"

namespace velmora::server {

namespace {

// Path              Method             Handler           Path matching        HEAD
constexpr route routes[] = {
    {"/", http_method::get, index},
    {"/heartbeat", http_method::get, heartbeat},
    {"/scan_start", http_method::get, scan_start},
    {"/scan_status", http_method::get, get_scan_status},
    {"/index_start", http_method::get, index_start},
    {"/index_stop", http_method::get, index_stop},
    {"/index_status", http_method::get, get_index_status},
    {"/clear_index", http_method::get, clear_index},
    {"/search", http_method::get, search},
    {"/find", http_method::get, find},
    {"/find_status", http_method::get, get_find_status},
    {"/fav_toggle", http_method::post, fav_toggle},
    {"/fav_list", http_method::get, fav_list},
    {"/history_log", http_method::post, history_log},
    {"/get_history", http_method::get, get_history},
    {"/pdf", http_method::get, get_pdf},
    {"/preview_page", http_method::get, preview_page},
    {"/browse", http_method::get, browse},
    {"/update_paths", http_method::post, update_paths},
    {"/save_prefs", http_method::post, save_prefs},
    {"/get_tree", http_method::get, get_tree},
    {"/library_list", http_method::get, library_list},
    {"/get_init", http_method::get, get_init},
    {"/get_roots", http_method::get, get_roots},
    {"/add_root", http_method::post, add_root},
    {"/remove_root", http_method::post, remove_root},
    {"/ocr_settings", http_method::post, ocr_settings},
    {"/ocr_start", http_method::get, ocr_start},
    {"/ocr_stop", http_method::get, ocr_stop},
    {"/ocr_status", http_method::get, get_ocr_status},
    {"/library_health", http_method::get, library_health},
    {"/get_language", http_method::get, get_language},
    {"/save_language", http_method::post, save_language},
    {"/hits", http_method::get, hits},
    {"/file_status", http_method::get, file_status},
    {"/about", http_method::get, about},
    {"/auto_scan_start", http_method::get, auto_scan_start},
    {"/watch_settings", http_method::post, watch_settings},
    {"/watch_status", http_method::get, get_watch_status},
    {"/static/", http_method::get, static_file, path_match::prefix, true},
};

}  // namespace

// Gives a view of the table, not a copy. The array has static storage, so the span and references
// to its rows stay valid for the whole run, and its const elements keep callers from changing a
// row.
std::span<const route> route_table() { return routes; }

}  // namespace velmora::server

#pragma once
// The routes of watching the library's folders: its setting and its state.

#include "server/routing.hpp"

namespace velmora::server {

// POST "/watch_settings" {"enabled": true|false}: keeps the choice in the settings (the member
// "watch_folders") and has the watcher follow it at once. {"status": "ok"}, or 400 with
// {"status": "error", "message"} when "enabled" is missing or not a boolean.
void watch_settings(app_context& context, const request& in, httplib::Response& res);
// GET "/watch_status": the setting, what is watched and polled, the roots that are away with
// their documents, the work watching has started and what the last scan found away (see
// watch_status_answer).
void get_watch_status(app_context& context, const request& in, httplib::Response& res);

}  // namespace velmora::server

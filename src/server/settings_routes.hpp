#pragma once
// Routes that read and change the user's settings.

#include "server/routing.hpp"

namespace velmora::server {

// POST "/update_paths": stores member "paths" (an empty array when absent) as the root list,
// whatever its type. Answers {"status": "ok"}.
void update_paths(app_context& context, const request& req, httplib::Response& res);

// POST "/save_prefs": stores member "theme_mode" (0 when absent), whatever its type.
// Answers {"status": "ok"}.
void save_prefs(app_context& context, const request& req, httplib::Response& res);

// POST "/save_language": stores member "language", a language tag, as the page's language.
// Answers {"status": "ok"}; a missing member or one that is not a language tag answers 400 and
// changes nothing.
void save_language(app_context& context, const request& req, httplib::Response& res);

// GET "/get_language": {"language": the saved tag, or null}.
void get_language(app_context& context, const request& req, httplib::Response& res);

// GET "/get_init": {"paths": ..., "theme_mode": ...}.
void get_init(app_context& context, const request& req, httplib::Response& res);

// GET "/get_roots": {"paths": root_paths, "version": its version}, the version for a change of
// one folder to name.
void get_roots(app_context& context, const request& req, httplib::Response& res);

// POST "/add_root" and "/remove_root": adds or removes the folder of member "path" (a text) on
// the list as it stands, never a list from the page's memory. With member "version", a list
// that is not of that version changes nothing and is answered with 409 and status "stale",
// beside the list as it stands. Answers folders_change_answer; a "path" that is missing, empty
// or not a text, or a "version" that is not a text, answers 400 and changes nothing.
void add_root(app_context& context, const request& req, httplib::Response& res);
void remove_root(app_context& context, const request& req, httplib::Response& res);

}  // namespace velmora::server

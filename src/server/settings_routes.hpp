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

}  // namespace velmora::server

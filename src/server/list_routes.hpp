#pragma once
// The favourites and history routes. Each opens its own library connection.

#include "server/routing.hpp"

namespace velmora::server {

// POST "/fav_toggle" {"path": ...}: makes the path a favourite or removes it; answers
// {"status": "ok", "added": true|false}. A "path" that is missing, null or not a JSON text
// stores nothing and answers {"status": "error", "message": "path is required"}. A database
// failure escapes (500).
void fav_toggle(app_context& context, const request& in, httplib::Response& res);

// GET "/fav_list": every favourite as {"path", "name"}. A database failure escapes (500).
void fav_list(app_context& context, const request& in, httplib::Response& res);

// POST "/history_log" {"path": ...}: records the opening of a document; answers {"status":
// "ok"} whatever happens. A "path" that is missing, null, empty or not a JSON text stores
// nothing.
void history_log(app_context& context, const request& in, httplib::Response& res);

// GET "/get_history": the 50 most recently opened documents as {"path", "name"}, newest first.
// A database failure escapes (500).
void get_history(app_context& context, const request& in, httplib::Response& res);

}  // namespace velmora::server

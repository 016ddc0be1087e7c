#pragma once
// The routes of text recognition of scanned pages, and the library's health report.

#include "server/routing.hpp"

namespace velmora::server {

// POST "/ocr_settings" {"enabled": true|false, "languages": [...]}: changes the given parts of
// the setting and saves it; turning it off stops a running pass. {"status": "ok"}, or 400 with
// {"status": "error", "message"} for a part of the wrong type or a language not installed.
void ocr_settings(app_context& context, const request& in, httplib::Response& res);
// GET "/ocr_start": withdraws any stop request and starts a pass unless one is going.
// {"status": "started"}; {"status": "disabled"} while the setting is off, and
// {"status": "unavailable"} in a build without text recognition, starting nothing.
void ocr_start(app_context& context, const request& in, httplib::Response& res);
// GET "/ocr_stop": requests a stop, {"status": "stopping"} at once.
void ocr_stop(app_context& context, const request& in, httplib::Response& res);
// GET "/ocr_status": the setting, the pass and the scanned pages (see answers.hpp).
void get_ocr_status(app_context& context, const request& in, httplib::Response& res);
// GET "/library_health?reason=": the files that could not be read whole, with their reasons;
// of one reason only when "reason" names one (400 for a name that is no reason).
void library_health(app_context& context, const request& in, httplib::Response& res);

}  // namespace velmora::server

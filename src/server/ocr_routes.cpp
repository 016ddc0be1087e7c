/*
 * Turns web requests into changes and readings of the text recognition setting, the recognition
 * pass and the library's health report. The setting lives in the config store and the stop request
 * in the `ocr_status` record, both reached through the application context; progress is read from
 * the database together with that record. A part of a request that cannot be taken is answered
 * with 400 through `refuse`, while a missing record or a body that is no object throws.
 */
#include "server/ocr_routes.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "indexing/indexer_status.hpp"
#include "indexing/library_health.hpp"
#include "library/scan_report.hpp"
#include "ocr/ocr_pass.hpp"
#include "ocr/ocr_status.hpp"
#include "ocr/text_recogniser.hpp"
#include "server/answers.hpp"
#include "settings/config_store.hpp"

namespace velmora::server {

namespace {

// More languages than this make every page slower for little gain; the data installed for
// Velmora is two.
constexpr std::size_t max_languages = 4;

// The context holds a plain pointer that may be null; throwing here lets the handlers use the
// record without a check of their own.
ocr::ocr_status& ocr_record(const app_context& context) {
  if (context.ocr == nullptr) throw std::logic_error("no text recognition record");
  return *context.ocr;
}

settings::config_store& settings_record(const app_context& context) {
  if (context.current_config == nullptr) throw std::logic_error("no settings record");
  return *context.current_config;
}

void refuse(httplib::Response& res, const std::string& message) {
  send_json(res, json{{"status", "error"}, {"message", message}});
  res.status = 400;
}

// The languages of a request, or the reason they cannot be taken.
std::optional<std::string> read_languages(const json& value, std::vector<std::string>& out) {
  if (!value.is_array() || value.empty() || value.size() > max_languages)
    return "\"languages\" must list one to " + std::to_string(max_languages) + " languages";
  // Stops at the first name that fails, so `out` may then hold the names before it; the caller
  // drops the list in that case.
  for (const json& name : value) {
    if (!name.is_string()) return std::string("\"languages\" must list names of languages");
    const std::string text = name.get<std::string>();
    if (!ocr::language_installed(text)) return "no language data for \"" + text + "\"";
    if (std::find(out.begin(), out.end(), text) != out.end())
      return "\"" + text + "\" is listed twice";
    out.push_back(text);
  }
  return std::nullopt;
}

}  // namespace

void ocr_settings(app_context& context, const request& in, httplib::Response& res) {
  if (in.body == nullptr || !in.body->is_object())
    throw std::invalid_argument("request body is not a JSON object");
  settings::config_store& config = settings_record(context);
  // Changes go into this copy and are stored only after both parts have passed, so a bad
  // "languages" also leaves a valid "enabled" unsaved. A part that is absent keeps its present
  // value; one sent as null is refused.
  settings::ocr_settings value = config.ocr();
  if (const auto enabled = in.body->find("enabled"); enabled != in.body->end()) {
    if (!enabled->is_boolean()) return refuse(res, "\"enabled\" must be true or false");
    value.enabled = enabled->get<bool>();
  }
  if (const auto languages = in.body->find("languages"); languages != in.body->end()) {
    std::vector<std::string> names;
    if (const auto why = read_languages(*languages, names)) return refuse(res, *why);
    value.languages = std::move(names);
  }
  // Saved before the stop is requested: if saving throws, a running pass goes on. Turning the
  // setting on starts nothing by itself; that takes `ocr_start`.
  config.set_ocr(value);
  if (!value.enabled) ocr_record(context).request_stop();
  send_json(res, json{{"status", "ok"}});
}

void ocr_start(app_context& context, const request&, httplib::Response& res) {
  const settings::ocr_settings setting = settings_record(context).ocr();
  if (!ocr::recognition_available()) return send_json(res, json{{"status", "unavailable"}});
  if (!setting.enabled) return send_json(res, json{{"status", "disabled"}});
  ocr::ocr_status& status = ocr_record(context);
  // Must come before the start, or a stop left by `ocr_stop` or by turning the setting off would
  // still stand for the new pass. The early returns above leave such a stop in place.
  status.withdraw_stop();
  ocr::ocr_options options;
  options.languages = setting.languages;
  // The ordinary text of the library comes first: the pass waits while the indexer runs.
  const indexing::indexer_status* indexer = context.indexer;
  // Captures the pointer by value, so the function stays usable after this handler returns;
  // without an indexer record it reports that nothing is running.
  options.indexing_running = [indexer] { return indexer && indexer->snapshot().is_indexing; };
  ocr::start_ocr_pass(context.locations.DB_PATH, status, options);
  send_json(res, json{{"status", "started"}});
}

void ocr_stop(app_context& context, const request&, httplib::Response& res) {
  ocr_record(context).request_stop();
  send_json(res, json{{"status", "stopping"}});
}

void get_ocr_status(app_context& context, const request&, httplib::Response& res) {
  send_json(res, ocr_status_answer(
                     settings_record(context).ocr(), ocr::recognition_available(),
                     ocr::read_ocr_progress(context.locations.DB_PATH, ocr_record(context))));
}

void library_health(app_context& context, const request& in, httplib::Response& res) {
  std::optional<indexing::health_reason> only;
  // "reason=" with no value counts as no filter, and `only` then stays empty.
  if (const auto name = in.query("reason"); name && !name->empty()) {
    only = indexing::reason_from_name(*name);
    if (!only) return refuse(res, "no such reason: " + *name);
  }
  // These folders come from the last scan's record, not the database, and are passed on whatever
  // reason was asked for.
  const std::vector<library::folder_unlisted> unlisted =
      context.last_scan != nullptr ? context.last_scan->snapshot().folders_unlisted
                                   : std::vector<library::folder_unlisted>{};
  send_json(res, library_health_answer(
                     indexing::read_library_health(context.locations.DB_PATH, only), unlisted));
}

}  // namespace velmora::server

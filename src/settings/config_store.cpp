/*
 * Holds the settings as one JSON object in memory, which loading lays over the defaults and each
 * change writes back whole. A setter checks nesting depth, then changes the record and saves it in
 * one holding of the lock, so files are written in the order of the changes. Getters check types
 * as they read, since loading accepts any JSON type under a known key. Loading has to come before
 * the first change: an earlier save would replace the user's file with little more than the
 * defaults.
 */
#include "settings/config_store.hpp"

#include "os/file_replacement.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::settings {

namespace {

// Both members stay in the record for its whole life, as loading and the setters only replace or
// add keys. The getters that use at() rely on this.
json default_config() {
  json config = json::object();
  config["root_paths"] = json::array();
  config["theme_mode"] = 0;
  return config;
}

// True when arrays and objects inside `value` nest more than `limit` levels (a scalar is 0, []
// is 1). Walks without recursion, so it is safe on any depth.
bool nested_deeper_than(const json& value, std::size_t limit) {
  // Each entry carries the level its node has if it is an array or object. With limit 1, [[]]
  // passes at depth 1 and its inner array, at depth 2, gives true; in [5] the 5 also gets depth 2
  // but is skipped as a scalar.
  std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth > limit) return true;
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

// The whole file, or nothing when it is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content;
  char buffer[1 << 16];
  // The last, short block makes read() fail although it delivered bytes, so gcount() is tested
  // too. A file of 70,000 bytes arrives as 65,536, then 4,464, then 0, which ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  // End of file also stops the loop; only bad() tells a real read error, after which the partial
  // content is dropped.
  if (in.bad()) return std::nullopt;
  return content;
}

// The file's object, or nothing when the file is not a settings file we accept.
std::optional<json> parse_settings(const std::string& text) {
  // The parser would skip a byte-order mark and report invalid UTF-8 only as a parse error of
  // its own; both are decided here on the bytes.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (!text::is_valid_utf8(text)) return std::nullopt;
  // With exceptions off, a syntax error yields a discarded value, which the object test below
  // turns away as well.
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // An array is ignored like any other non-object; the program never writes one.
  if (!value.is_object()) return std::nullopt;
  // Each member is measured without the enclosing object, just as check_depth measures a setter's
  // value, so whatever a setter accepts can be loaded again.
  for (const auto& member : value) {
    if (nested_deeper_than(member, max_value_depth)) return std::nullopt;
  }
  return value;
}

void check_depth(const json& value) {
  if (nested_deeper_than(value, max_value_depth)) {
    throw std::invalid_argument("settings value nested more than " +
                                std::to_string(max_value_depth) + " levels deep");
  }
}

}  // namespace

config_store::config_store(std::filesystem::path config_file, std::filesystem::path data_dir)
    : config_file_(std::move(config_file)),
      data_dir_(std::move(data_dir)),
      current_config(default_config()) {}

void config_store::load_config() {
  std::optional<json> file_config;
  try {
    if (const std::optional<std::string> text = read_whole_file(config_file_)) {
      file_config = parse_settings(*text);
    }
  } catch (const std::exception&) {
    return;  // even running out of memory on a huge file leaves the defaults
  }
  if (!file_config) return;

  // Reading and parsing are finished by now, so the lock covers only the merge.
  std::lock_guard lock(settings_lock);
  // ordered_json: an existing key is replaced where it stands, a new one is appended.
  for (auto it = file_config->begin(); it != file_config->end(); ++it) {
    current_config[it.key()] = std::move(it.value());
  }
}

void config_store::save_config() {
  std::lock_guard lock(settings_lock);
  save_locked();
}

void config_store::save_locked() {
  os::replace_file(config_file_, json_form::to_written_form(current_config), data_dir_);
}

void config_store::set_member(const char* key, const json& value) {
  // Comes before the copy, because copying recurses once per level and this check does not.
  check_depth(value);
  json copy = value;  // made outside the lock
  std::lock_guard lock(settings_lock);
  current_config[key] = std::move(copy);
  save_locked();
}

void config_store::set_root_paths(const json& value) { set_member("root_paths", value); }

json config_store::change_member(const char* key,
                                 const std::function<std::optional<json>(const json&)>& change) {
  // Held while `change` runs. The mutex is not recursive, so a call back into the store from there
  // would block on it.
  std::lock_guard lock(settings_lock);
  const auto found = current_config.find(key);
  std::optional<json> value = change(found != current_config.end() ? *found : json());
  if (!value) return found != current_config.end() ? *found : json();
  check_depth(*value);
  // Looked up anew, since operator[] appends a missing key. Doing so only after the depth check
  // means that a refused value leaves no empty member behind.
  json& member = current_config[key];
  member = std::move(*value);
  save_locked();
  return member;
}

void config_store::set_theme_mode(const json& value) { set_member("theme_mode", value); }

ocr_settings config_store::ocr() const {
  ocr_settings value;
  json member;
  {
    // Only the copy is made under the lock; its parts are examined afterwards.
    std::lock_guard lock(settings_lock);
    const auto found = current_config.find("ocr");
    if (found == current_config.end() || !found->is_object()) return value;
    member = *found;
  }
  if (const auto enabled = member.find("enabled"); enabled != member.end() && enabled->is_boolean())
    value.enabled = enabled->get<bool>();
  if (const auto languages = member.find("languages");
      languages != member.end() && languages->is_array() && !languages->empty()) {
    std::vector<std::string> names;
    for (const auto& name : *languages) {
      // One entry that is not a text rejects the whole list but keeps `enabled`: {"enabled": true,
      // "languages": ["eng", 5]} gives true with the default languages.
      if (!name.is_string()) return value;
      names.push_back(name.get<std::string>());
    }
    value.languages = std::move(names);
  }
  return value;
}

void config_store::set_ocr(const ocr_settings& value) {
  // Built afresh, so other keys that the file had inside "ocr" are dropped by this change.
  json member = json::object();
  member["enabled"] = value.enabled;
  member["languages"] = value.languages;
  set_member("ocr", member);
}

namespace {

constexpr const char* language_key = "language";
constexpr std::size_t max_language_tag = 35;

// Compares plain ASCII ranges, so the locale has no say. "en-GB" passes; "-en" fails on its first
// character and "en_GB" on the underscore.
bool is_language_tag(std::string_view tag) {
  if (tag.empty() || tag.size() > max_language_tag) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(tag.front())) return false;
  return std::all_of(tag.begin(), tag.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

std::string config_store::language() const {
  std::lock_guard lock(settings_lock);
  const auto found = current_config.find(language_key);
  if (found == current_config.end() || !found->is_string()) return {};
  const std::string tag = found->get<std::string>();
  // The setter's test is repeated here because a value loaded from the file never went through it.
  return is_language_tag(tag) ? tag : std::string();
}

void config_store::set_language(std::string_view tag) {
  if (!is_language_tag(tag)) throw std::invalid_argument("not a language tag");
  set_member(language_key, json(std::string(tag)));
}

namespace {

constexpr const char* watch_key = "watch_folders";

}  // namespace

std::optional<bool> config_store::watch_folders() const {
  std::lock_guard lock(settings_lock);
  const auto found = current_config.find(watch_key);
  // No choice is kept apart from false; the caller decides what it means, as the watcher's hook
  // does by taking it for false.
  if (found == current_config.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

void config_store::set_watch_folders(bool enabled) { set_member(watch_key, json(enabled)); }

known_settings config_store::known_members() const {
  std::lock_guard lock(settings_lock);
  return {current_config.at("root_paths"), current_config.at("theme_mode")};
}

std::vector<std::string> config_store::root_folders() const {
  std::lock_guard lock(settings_lock);
  // A reference into the record, valid because the lock is held until the texts are copied out.
  const json& roots = current_config.at("root_paths");
  std::vector<std::string> folders;
  if (!roots.is_array()) return folders;
  for (const json& root : roots) {
    if (root.is_string()) folders.push_back(root.get<std::string>());
  }
  return folders;
}

json config_store::snapshot() const {
  std::lock_guard lock(settings_lock);
  // The copy is complete before the lock is released, as the return value is built before locals
  // are destroyed.
  return current_config;
}

}  // namespace velmora::settings

#pragma once
// The user's settings: the root folders and the theme number, held in memory and mirrored in
// config.json. The file is read once at start-up and after that only written, each change as a
// whole new file.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_form/json_form.hpp"

namespace velmora::settings {

// Values nested deeper than this are refused: copying and writing JSON recurse once per level,
// and a few megabytes of "[[[[" would otherwise overflow a thread's stack.
constexpr std::size_t max_value_depth = 512;

// The two known members as the record holds them. Neither is interpreted: each is whatever JSON
// value the settings file or the latest change gave it.
struct known_settings {
  json root_paths;
  json theme_mode;

  bool operator==(const known_settings&) const = default;
};

// Text recognition of scanned pages, kept in the settings file as the member "ocr":
// {"enabled": true|false, "languages": [...]}. Like any member beyond the two known ones, it
// follows them in the file, and it is written only once it has been changed: a file that never
// had it keeps its written form.
struct ocr_settings {
  bool enabled = false;
  // Tesseract's names of the languages to read, the first preferred.
  std::vector<std::string> languages{"heb", "eng"};

  bool operator==(const ocr_settings&) const = default;
};

class config_store {
 public:
  // `config_file` is where the settings live; `data_dir` (same file system) takes the temporary
  // file of each save. Holds the defaults until load_config().
  config_store(std::filesystem::path config_file, std::filesystem::path data_dir);
  config_store(const config_store&) = delete;
  config_store& operator=(const config_store&) = delete;

  // Fills the record from the settings file. Never fails: a missing or unreadable file, a
  // byte-order mark, invalid UTF-8, invalid JSON or a value that is not an object leaves the
  // defaults and the file untouched. Known keys replace the defaults where they stand; other
  // keys follow them in the file's order; a repeated key counts with its last value.
  void load_config();

  // Writes the whole record to the settings file, replacing it as a whole. Throws when the file
  // cannot be written; the file then keeps its previous content.
  void save_config();

  // Set one known member, whatever its JSON type, and save. The record keeps the new value even
  // when the save throws. A value nested deeper than max_value_depth throws
  // std::invalid_argument and changes nothing.
  void set_root_paths(const json& value);
  void set_theme_mode(const json& value);

  // Changes member `key` in one holding of the lock, so that a test of its value and the change
  // made from it see no other change between them: `change` gets the member's value (null when
  // the record has none; it must not call back into the store) and returns the new value, or
  // nothing to leave the record and the file as they are. A new value is saved as
  // set_root_paths saves, and refused as it refuses one. Returns the member's value after.
  json change_member(const char* key,
                     const std::function<std::optional<json>(const json&)>& change);

  // The text recognition setting. A member "ocr" that is missing, or whose parts are not of
  // their types ("enabled" a boolean, "languages" a non-empty array of texts), gives the
  // defaults for those parts.
  ocr_settings ocr() const;
  // Writes the member "ocr" and saves, as set_root_paths does.
  void set_ocr(const ocr_settings& value);

  // The page's interface language, kept as the member "language" after the two known ones: a
  // tag such as "en" or "he", or empty when none was saved (or the member holds something
  // else). `set_language` saves; it throws std::invalid_argument, changing nothing, for a text
  // that is not a language tag (1 to 35 letters, digits and hyphens, starting with a letter).
  std::string language() const;
  void set_language(std::string_view tag);

  // Whether the library keeps itself in step with its folders (the member "watch_folders", a
  // boolean, after the two known ones): nothing while the user has not chosen (the member is
  // missing or holds something else). `set_watch_folders` saves, as set_root_paths does.
  std::optional<bool> watch_folders() const;
  void set_watch_folders(bool enabled);

  // Copies of the two known members, taken in one holding of the lock.
  known_settings known_members() const;
  // The root folders a scan walks: the texts of root_paths, in its order. A root_paths that is
  // not an array gives none, and entries that are not texts are passed over.
  std::vector<std::string> root_folders() const;
  // A copy of the whole record, in its order.
  json snapshot() const;

 private:
  void set_member(const char* key, const json& value);
  void save_locked();  // the settings lock must be held

  const std::filesystem::path config_file_;
  const std::filesystem::path data_dir_;

  mutable std::mutex settings_lock;
  json current_config;  // guarded by settings_lock; root_paths, theme_mode, then the others
};

}  // namespace velmora::settings

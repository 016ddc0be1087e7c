/*
 * Edits the root_paths list in the settings store one folder at a time. Adding and removing each
 * pass an edit function to change_folders, which runs it inside the store's change_member, so the
 * version test and the edit look at the same value. Whether the edit returns a list or nothing
 * decides the outcome.
 */
#include "settings/library_folders.hpp"

#include <utility>

#include "json_form/fingerprint.hpp"

namespace velmora::settings {

namespace {

constexpr const char* roots_key = "root_paths";

// Runs `edit` on the list as it stands, unless it is not the version the page saw. `edit` gives
// the new list, or nothing when the folder needs no change.
template <typename edit_fn>
folders_change change_folders(config_store& store, const std::optional<std::string>& seen_version,
                              edit_fn edit) {
  folders_change result;
  const json after = store.change_member(roots_key, [&](const json& paths) -> std::optional<json> {
    // Without a seen version the test is skipped and the edit applies to whatever the list now
    // holds.
    if (seen_version && *seen_version != folders_version(paths)) {
      result.outcome = folders_outcome::stale;
      return std::nullopt;
    }
    std::optional<json> changed = edit(paths);
    result.outcome = changed ? folders_outcome::changed : folders_outcome::unchanged;
    return changed;
  });
  result.folders = {after, folders_version(after)};
  return result;
}

}  // namespace

std::string folders_version(const json& root_paths) {
  return json_form::content_fingerprint(json_form::to_written_form(root_paths));
}

library_folders current_folders(const config_store& store) {
  json paths = store.known_members().root_paths;
  // Computed before `paths` is moved from; afterwards it would be the fingerprint of an emptied
  // value.
  std::string version = folders_version(paths);
  return {std::move(paths), std::move(version)};
}

folders_change add_library_folder(config_store& store, std::string_view folder,
                                  const std::optional<std::string>& seen_version) {
  return change_folders(store, seen_version, [&](const json& paths) -> std::optional<json> {
    if (!paths.is_array()) return json::array({std::string(folder)});
    for (const json& entry : paths) {
      // The text is compared exactly, so "/a" and "/a/" count as two folders.
      if (entry.is_string() && entry.get_ref<const std::string&>() == folder) return std::nullopt;
    }
    json added = paths;
    added.push_back(std::string(folder));
    return added;
  });
}

folders_change remove_library_folder(config_store& store, std::string_view folder,
                                     const std::optional<std::string>& seen_version) {
  return change_folders(store, seen_version, [&](const json& paths) -> std::optional<json> {
    if (!paths.is_array()) return std::nullopt;
    json kept = json::array();
    for (const json& entry : paths) {
      // Entries that are not strings are kept, and duplicates all go: removing "a" from ["a", 5,
      // "a"] leaves [5].
      if (!(entry.is_string() && entry.get_ref<const std::string&>() == folder))
        kept.push_back(entry);
    }
    if (kept.size() == paths.size()) return std::nullopt;
    return kept;
  });
}

}  // namespace velmora::settings

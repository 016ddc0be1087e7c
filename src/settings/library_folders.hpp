#pragma once
// The library folders changed one at a time, against the version of them that the page saw.
//
// A page that sends its whole folder list back loses every folder that another window added
// since it last read the list. So a change names one folder to add or remove and is made on the
// list as it stands; and a page that names the version it saw learns that the list has changed
// meanwhile (`stale`): nothing is changed then, and the answer carries the list as it stands, for
// the page to show it and make its user's change again on it.

#include <optional>
#include <string>
#include <string_view>

#include "json_form/json_form.hpp"
#include "settings/config_store.hpp"

namespace velmora::settings {

// The value of root_paths, whatever it holds, and its version: a fingerprint of its written
// form, which changes whenever the value does (and comes back with it).
struct library_folders {
  json paths;
  std::string version;
};

enum class folders_outcome {
  changed,    // the folder was added or removed, and the settings saved
  unchanged,  // the folder was already there (add) or was not there (remove)
  stale,      // the version given is not the list's: nothing was changed
};

struct folders_change {
  folders_outcome outcome = folders_outcome::unchanged;
  library_folders folders;  // as they stand after the change
};

// The version of a root_paths value.
std::string folders_version(const json& root_paths);

// The library folders as they stand.
library_folders current_folders(const config_store& store);

// Adds `folder` at the end of root_paths unless the list holds that text already. A root_paths
// that is not an array holds no folder, and becomes the list of this one. With `seen_version`,
// a list of another version is left as it is (`stale`). Saves as config_store does and throws
// as it throws; the test and the change are made in one holding of the settings lock.
folders_change add_library_folder(config_store& store, std::string_view folder,
                                  const std::optional<std::string>& seen_version);

// Removes every entry of root_paths that is the text `folder`, as add_library_folder adds.
folders_change remove_library_folder(config_store& store, std::string_view folder,
                                     const std::optional<std::string>& seen_version);

}  // namespace velmora::settings

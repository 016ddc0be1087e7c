#pragma once
// Where the program finds its resources and keeps its data. Fixed once at start-up.

#include <filesystem>
#include <optional>
#include <string>

#include "server/app_context.hpp"

namespace velmora::server {

// The folder that holds the running executable (/proc/self/exe on Linux,
// GetModuleFileNameW on Windows); the working directory when that cannot be learnt.
std::filesystem::path executable_folder();

// The value of APPDATA, or nothing when it is unset or empty.
std::optional<std::filesystem::path> appdata_folder();

// The locations for a program in `base_dir`: the data folder "Velmora_Data" lies in `appdata`,
// or in `working_dir` when there is no APPDATA.
data_locations make_locations(const std::filesystem::path& base_dir,
                              const std::optional<std::filesystem::path>& appdata,
                              const std::filesystem::path& working_dir);

// The locations of this run.
data_locations find_locations();

// Creates the static, template and data folders, with their parents, where nothing exists at
// their paths. A folder that cannot be created is passed over.
void create_missing_folders(const data_locations& locations);

}  // namespace velmora::server

#pragma once
// The folder picker: a companion program that shows the desktop's folder dialog and writes the
// chosen folder to its standard output (UTF-8, no line end; nothing on cancel), exiting 0 after a
// choice and after a cancel. The server runs one per request and waits for it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::settings {

// The picker's file name, beside the server's own executable.
#ifdef _WIN32
inline constexpr std::string_view folder_picker_file_name = "velmora-folder-picker.exe";
#else
inline constexpr std::string_view folder_picker_file_name = "velmora-folder-picker";
#endif

// The picker beside the running executable. Empty when the executable's own path is unknown.
std::filesystem::path folder_picker_beside_executable();

// What a picker that exited with status 0 wrote, read as a chosen folder: strictly UTF-8,
// trimmed of the whitespace set, with every backslash turned into a forward slash and nothing
// else changed. Nothing when the bytes are not UTF-8 or nothing but whitespace is left.
std::optional<std::string> chosen_folder(std::string_view picker_output);

// Starts the picker at `picker` directly (no shell, no search path) with its standard output on
// a pipe, and waits for it without a time limit, collecting what it writes. Returns the chosen
// folder; nothing on a cancel and on every failure: the picker cannot be started, ends with a
// status other than 0, or writes no usable path. Safe to call from many threads at once: each
// call has its own child and pipe.
std::optional<std::string> run_folder_picker(const std::filesystem::path& picker);

}  // namespace velmora::settings

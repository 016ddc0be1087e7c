/*
 * Works out the folders and files of a run from the executable's folder, APPDATA and the working
 * directory, and creates the folders that are missing. find_locations gathers these three and
 * hands them to make_locations, which only joins paths and touches no disk.
 */
#include "server/data_locations.hpp"

#include <cstdlib>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace velmora::server {

namespace {

std::filesystem::path working_directory() {
  std::error_code error;
  // The overload with an error code does not throw; on failure the relative "." still names the
  // working directory.
  std::filesystem::path cwd = std::filesystem::current_path(error);
  return error ? std::filesystem::path(".") : cwd;
}

}  // namespace

std::filesystem::path executable_folder() {
#ifdef _WIN32
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return working_directory();
    // A path that does not fit is cut off and the returned length equals the buffer size, so only
    // a smaller length proves the path whole. Otherwise the buffer doubles, from 260 to 520
    // characters and so on.
    if (length < buffer.size())
      return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
    buffer.resize(buffer.size() * 2);
  }
#else
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return working_directory();
  return program.parent_path();
#endif
}

std::optional<std::filesystem::path> appdata_folder() {
#ifdef _WIN32
  const wchar_t* value = _wgetenv(L"APPDATA");
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return std::filesystem::path(value);
#else
  const char* value = std::getenv("APPDATA");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
#endif
}

data_locations make_locations(const std::filesystem::path& base_dir,
                              const std::optional<std::filesystem::path>& appdata,
                              const std::filesystem::path& working_dir) {
  data_locations l;
  l.BASE_DIR = base_dir;
  l.STATIC_FOLDER = base_dir / "static";
  l.TEMPLATE_FOLDER = base_dir / "templates";
  // The resources follow base_dir, but the database, settings and tree follow this folder, so they
  // stay put when the program is moved and APPDATA is set.
  l.DATA_DIR = appdata.value_or(working_dir) / "Velmora_Data";
  l.DB_PATH = l.DATA_DIR / "library.db";
  l.CONFIG_FILE = l.DATA_DIR / "config.json";
  l.TREE_FILE = l.DATA_DIR / "tree.json";
  return l;
}

data_locations find_locations() {
  return make_locations(executable_folder(), appdata_folder(), working_directory());
}

void create_missing_folders(const data_locations& locations) {
  for (const auto* folder :
       {&locations.STATIC_FOLDER, &locations.TEMPLATE_FOLDER, &locations.DATA_DIR}) {
    std::error_code error;
    // Anything at the path, even a file or a dangling link, is left alone.
    const auto status = std::filesystem::symlink_status(*folder, error);
    // A status that cannot be read is not not_found either, so such a folder is skipped too.
    if (status.type() != std::filesystem::file_type::not_found) continue;
    std::filesystem::create_directories(*folder, error);
  }
}

}  // namespace velmora::server

// Runs the Windows code paths of Velmora for real: the folder walk with drive and network
// roots, the UTF-8 and UTF-16 conversions and the system names of paths, documents opened under
// names beyond U+FFFF and paths beyond 260 characters, whole-file replacement, the tree file
// reader, the port probe and the HTTP server's claim of its port, the data folder's lock, the
// executable look-up, the folder picker's runner, and what the programs carry for Windows
// (version, icon, manifest). Built by the Windows build (scripts/build-windows) and run under
// wine by tests/windows/run-checks; prints one PASS, FAIL or SKIP line per check and exits 1
// after any failure.
//
// Usage: windows_checks.exe WORK_FOLDER FAKE_PICKER PROGRAM_FOLDER
// WORK_FOLDER is an empty folder to build the trees in; a folder "links" in it may hold a
// symbolic link "folder-link" to its folder "target", made beforehand (wine cannot make one).
// PROGRAM_FOLDER holds velmora.exe and velmora-folder-picker.exe.

#include <cstdio>
#include <filesystem>
#include <string>

#include "windows/windows_check_support.hpp"

using namespace windows_checks;
namespace fs = std::filesystem;

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::printf("usage: windows_checks.exe WORK_FOLDER FAKE_PICKER PROGRAM_FOLDER\n");
    return 2;
  }
  const std::wstring work = argv[1];
  group("text", check_text);
  group("walk", check_system_paths);
  group("walk", [&] { check_walk(work); });
  group("roots", check_root_rules);
  group("roots in two spellings", [&] { check_one_root_in_two_spellings(work); });
  group("busy files", [&] { check_busy_file(work); });
  group("watch", [&] { check_folder_events(work); });
  group("walk links", [&] { check_links(work); });
  group("network walk", [&] { check_network_walk(work); });
  group("replace_file", [&] { check_replace_file(work); });
  group("leftover temporaries", [&] { check_leftover_temporaries(work); });
  group("tree file", [&] { check_tree_reader(work); });
  group("documents", [&] { check_documents(work); });
  group("resources", [&] { check_program_resources(argv[3]); });
  group("port probe", check_free_port);
  group("http server", check_port_claim);
  group("page token", [&] { check_page_token(work); });
  group("data folder lock", [&] { check_data_folder_lock(work); });
  group("browser look-up", [&] { check_executable_lookup(work); });
  group("folder picker", [&] { check_folder_picker(fs::path(argv[2])); });
  std::printf("windows checks: %s (%d failed)\n", failures == 0 ? "passed" : "FAILED", failures);
  return failures == 0 ? 0 : 1;
}

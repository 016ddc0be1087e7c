// Times the folder scanner on an existing tree: a first scan into an empty database, then a
// rescan with nothing changed. Prints one "name: value" line per figure.
//
//   scan_bench ROOT DATA_DIR

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "library/folder_scanner.hpp"
#include "library/scan_status.hpp"
#include "schema/tables.hpp"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

// The label goes in front of each name, so "rescan" gives "rescan_seconds", and the runs stay
// apart in one output. The error line appears only for a scan that did not finish.
void report(const char* label, const library::scan_outcome& outcome, double seconds) {
  std::printf("%s_seconds: %.3f\n", label, seconds);
  std::printf("%s_paused_seconds: %.3f\n", label,
              std::chrono::duration<double>(outcome.time_paused).count());
  std::printf("%s_folders: %lld\n", label, static_cast<long long>(outcome.folders_walked));
  std::printf("%s_files: %lld\n", label, static_cast<long long>(outcome.files_found));
  if (!outcome.finished) std::printf("%s_error: %s\n", label, outcome.error.c_str());
}

// Each run gets its own status, and begin_scan comes before the worker. The clock covers just the
// worker call, pauses included, and `seconds` is overwritten, so it must be reported before the
// next run.
library::scan_outcome timed_scan(const library::scan_inputs& inputs, double& seconds) {
  library::scan_status status;
  status.begin_scan();
  const auto start = std::chrono::steady_clock::now();
  library::scan_outcome outcome = library::file_scan_worker(inputs, status);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ROOT DATA_DIR\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const fs::path data_dir = argv[2];
  fs::create_directories(data_dir);
  const fs::path db_path = data_dir / "library.db";
  fs::remove(db_path);
  schema::init_db(db_path);

  library::scan_inputs inputs{db_path, data_dir / "tree.json", data_dir,
                              [root] { return std::vector<std::string>{root}; }};
  double seconds = 0;
  const library::scan_outcome first = timed_scan(inputs, seconds);
  report("first_scan", first, seconds);
  const library::scan_outcome rescan = timed_scan(inputs, seconds);
  report("rescan", rescan, seconds);
  inputs.folder_pause = std::chrono::nanoseconds::zero();
  const library::scan_outcome unpaused = timed_scan(inputs, seconds);
  report("rescan_without_pauses", unpaused, seconds);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_memory_mib: %.1f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::printf("tree_file_mib: %.1f\n",
              static_cast<double>(fs::file_size(data_dir / "tree.json")) / (1024.0 * 1024.0));
  return 0;
}

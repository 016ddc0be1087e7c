// The watch of a large library on this machine: a tree of 100,000 PDFs in 10,000 folders is
// made (once), then the watch of it is started as the watcher starts it, and the time, the
// watches, the process's memory for it and its CPU while idle are printed.
//
// Usage: watch_bench WORK_FOLDER [IDLE_SECONDS]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "watch/folder_events.hpp"
#include "watch/library_watch.hpp"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int shelves = 100;
constexpr int boxes = 100;  // per shelf, the shelf itself among them
constexpr int files_per_folder = 10;

// 100 shelves of 99 boxes each, ten small PDFs in every one of the 10,000 folders.
void make_tree(const fs::path& root) {
  if (fs::exists(root / "made")) return;
  for (int shelf = 0; shelf < shelves; ++shelf) {
    for (int box = 0; box < boxes; ++box) {
      fs::path folder = root / ("shelf" + std::to_string(shelf));
      if (box > 0) folder /= "box" + std::to_string(box);
      fs::create_directories(folder);
      for (int i = 0; i < files_per_folder; ++i)
        std::ofstream(folder / ("doc" + std::to_string(i) + ".pdf")) << "%PDF-1.4\n";
    }
  }
  std::ofstream(root / "made") << "made\n";
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: watch_bench WORK_FOLDER [IDLE_SECONDS]\n");
    return 2;
  }
  const fs::path root = fs::path(argv[1]) / "library";
  const int idle_seconds = argc > 2 ? std::stoi(argv[2]) : 30;
  make_tree(root);

  // The watch as the watcher makes it at its start: the walk that adds a watch per folder.
  {
    const long before = resident_kib();
    const auto started = clock_type::now();
    velmora::watch::folder_events events;
    const auto watches = events.sync({root.string()});
    const double seconds = std::chrono::duration<double>(clock_type::now() - started).count();
    const long after = resident_kib();
    std::printf(
        "watch start of %d files in %lld folders: %.2f s, %lld folders watched "
        "(%lld left to the periodic check), process memory +%.1f MB; "
        "limit %zu of the system's %zu watches\n",
        shelves * boxes * files_per_folder,
        static_cast<long long>(watches[0].watched_folders + watches[0].unwatched_folders), seconds,
        static_cast<long long>(watches[0].watched_folders),
        static_cast<long long>(watches[0].unwatched_folders),
        static_cast<double>(after - before) / 1024.0, events.watch_limit(), events.system_limit());
  }

  // The whole watcher, idle: its scan and run stand-ins do nothing.
  velmora::watch::watch_hooks hooks{
      .roots = [&] { return std::vector<std::string>{root.string()}; },
      .enabled = [] { return true; },
      .start_scan = [] { return true; },
      .scanning = [] { return false; },
      .start_indexing = [] { return true; },
      .indexing = [] { return false; },
      .busy_files = [] { return std::int64_t{0}; },
      .documents_below = [](const std::string&) { return std::int64_t{0}; },
  };
  velmora::watch::library_watch watcher(hooks);
  const auto started = clock_type::now();
  watcher.start();
  while (!(watcher.snapshot().idle && watcher.snapshot().scans_started == 1))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double ready = std::chrono::duration<double>(clock_type::now() - started).count();
  const double cpu_before = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const double cpu = cpu_seconds() - cpu_before;
  std::printf(
      "watcher ready in %.2f s; idle for %d s: %.3f s of CPU (%.3f %% of a core), "
      "process memory %.1f MB\n",
      ready, idle_seconds, cpu, 100.0 * cpu / idle_seconds,
      static_cast<double>(resident_kib()) / 1024.0);
  return 0;
}

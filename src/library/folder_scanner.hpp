#pragma once
// The folder scanner: walks the root folders of the settings, brings the `files` table into
// line with the PDFs found, and writes the library tree file. One scan runs at a time, on a
// background thread of its own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/folder_walk.hpp"
#include "library/scan_status.hpp"

namespace velmora::library {

// What one scan works with. The scanner knows nothing of the settings: the caller hands it a
// callable that returns a copy of the root folders, as the settings write them.
struct scan_inputs {
  std::filesystem::path db_path;
  std::filesystem::path tree_file;
  std::filesystem::path data_dir;  // where the temporary tree file is written before the rename
  // Called once, when the walk begins (after the table has been read), so that the scan walks the
  // list of that moment. An exception it throws abandons the scan. Empty: no roots.
  std::function<std::vector<std::string>()> root_folders;
  // Called with the tree file's text once it is written, before the scan is marked done (the
  // server makes what it derives from the tree then, ahead of the page's asking). What it throws
  // is passed over: the scan has succeeded. Empty: nothing.
  std::function<void(std::string_view tree_text)> tree_written = nullptr;
  // The pause after every folder walked, which keeps the scan from taking a whole core.
  std::chrono::nanoseconds folder_pause = std::chrono::microseconds(100);
};

// How a scan went, for tests and benchmarks; the route does not look at it.
struct scan_outcome {
  bool finished = false;  // committed and the tree file written
  std::string error;      // why the scan was abandoned, when it was
  std::int64_t folders_walked = 0;
  std::int64_t files_found = 0;  // distinct library paths
  std::chrono::nanoseconds time_paused{0};
};

// Runs one whole scan on the calling thread and ends it in `status`: after a finished scan
// `done` is true; after an abandoned one (the database cannot be opened, read or written, or the
// tree file cannot be written) `done` stays false, the uncommitted changes are rolled back and
// the previous tree file stays whole. `is_scanning` is false afterwards in every case. The caller
// must have marked the scan with `status.begin_scan()`. Never throws.
//
// A file whose modification time cannot be read (it vanished after the listing, or it is a
// symbolic link that leads nowhere) is passed over as if it had not been found. A symbolic link
// to a file counts as a file, with the time of its target; a symbolic link to a folder is
// neither walked nor counted.
scan_outcome file_scan_worker(const scan_inputs& inputs, scan_status& status);

// Starts `file_scan_worker` on a detached background thread unless a scan is running: the test
// and the mark are one holding of the record's lock. Returns true when a scan was started.
// Throws (and leaves no scan marked) when no thread can be started.
bool start_scan(scan_status& status, scan_inputs inputs);

}  // namespace velmora::library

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

struct scan_outcome;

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
  // A scan that Velmora starts by itself (when the page opens, or when watching sees a change)
  // keeps the stored files of a root that is away: its rows stay, and its files stay in the tree
  // and the flat list, from the rows (sorted by path). A scan the user asks for removes them.
  // Away: nothing exists at the root as the settings write it, or its own folder cannot be
  // listed.
  bool keep_roots_away = false;
  // Called with the scan's outcome once it has ended, finished or abandoned, before the record
  // says so, so that a reader who sees the scan done finds its outcome told. Must not throw.
  std::function<void(const scan_outcome&)> ended = nullptr;
};

// A root of the scan that was away, and what became of its documents.
struct root_away {
  std::string root;      // as the settings write it
  bool present = false;  // something exists there, but its folder could not be listed
  // Its documents: the stored files below it that no other root found, kept or removed.
  std::int64_t documents = 0;
  bool kept = false;
};

// A folder below a root that could not be listed, and the documents that left with it.
struct folder_unlisted {
  std::string path;  // as library paths write it
  std::int64_t documents_removed = 0;
};

// How a scan went: what `ended` is told, and what tests and benchmarks look at.
struct scan_outcome {
  bool finished = false;  // committed and the tree file written
  std::string error;      // why the scan was abandoned, when it was
  std::int64_t folders_walked = 0;
  std::int64_t files_found = 0;  // distinct library paths
  std::chrono::nanoseconds time_paused{0};
  // The roots that were away, in the settings' order (each once), and the folders that could not
  // be listed (a root among them when its own folder could not be), in walk order.
  std::vector<root_away> roots_away;
  std::vector<folder_unlisted> folders_unlisted;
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

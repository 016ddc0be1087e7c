#pragma once
// The system's notifications of changes below the root folders, in one form on both systems:
// inotify on Linux (one watch per folder, added by a walk of the roots), ReadDirectoryChangesW on
// Windows (one handle per root, which reports its whole tree). Only what decides whether the
// library must be scanned again is reported: a PDF came, changed or went; a folder did; events
// were lost; a root went away.
//
// One thread uses an instance (sync, wait); any thread may wake it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::watch {

enum class change_kind {
  pdf,        // a file whose name ends in ".pdf" was added, written, renamed or removed
  folder,     // a folder was added, renamed, moved or removed: the folders to watch changed
  lost,       // the system dropped events (its queue overflowed): anything may have changed
  root_gone,  // the root folder itself went away, was moved, or its drive was unmounted
};

struct folder_change {
  std::size_t root = 0;  // the root's place in the last sync's list
  change_kind kind = change_kind::pdf;

  bool operator==(const folder_change&) const = default;
};

// What a sync found for one root.
struct root_watch {
  bool present = false;  // the root folder was found and its changes are reported
  bool network = false;  // it lies on a network file system, whose notifications are unreliable
  std::int64_t watched_folders = 0;  // folders whose changes the system reports
  // The uppermost folders whose changes the system does not report (every watch taken), each
  // with all below it, and how many folders those hold.
  std::vector<std::string> unwatched;
  std::int64_t unwatched_folders = 0;
};

struct folder_events_options {
  // Linux: the most folder watches to hold. Watches are counted per user and shared with every
  // other program of that user; 0 takes half of the system's limit (max_user_watches).
  std::size_t max_watches = 0;
};

class folder_events {
 public:
  // Throws std::runtime_error when the system gives no notifications.
  explicit folder_events(const folder_events_options& options = {});
  ~folder_events();
  folder_events(const folder_events&) = delete;
  folder_events& operator=(const folder_events&) = delete;

  // Watches exactly these roots (normalised, as library paths begin) from now on, walking each
  // to find its folders; watches of folders no longer below them are given up. One result per
  // root, in order. Changes that happen during the sync are reported by the next wait.
  std::vector<root_watch> sync(const std::vector<std::string>& roots);

  // Waits up to `timeout` for changes and returns those that came, each (root, kind) once;
  // nothing when the time ran out or `wake` was called.
  std::vector<folder_change> wait(std::chrono::milliseconds timeout);

  // Makes the wait that runs, or the next one, return at once. Safe from any thread.
  void wake();

  // The system's limit that applies (Linux: max_user_watches; Windows: none, 0) and the watches
  // this instance may take.
  std::size_t system_limit() const;
  std::size_t watch_limit() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace velmora::watch

#pragma once
// Keeps the library in step with its folders while Velmora runs, when the setting asks for it.
//
// The root folders are watched through the system's notifications (folder_events.hpp). A change
// is taken in once the folders have been quiet for a moment (or at the latest a while after the
// first change, however much goes on): one scan that keeps the roots that are away, then one
// indexing run, however many files came, so that a burst of 1,000 new files is one scan and one
// run. A change that comes meanwhile is taken in by another scan once that one has ended, and by
// another run once the run has ended.
//
// Where notifications cannot be had the folders are checked periodically instead: folders that
// got no watch (the system's watches ran out), and roots on network file systems, whose
// notifications miss changes made elsewhere. The check walks those folders and compares what it
// text::finds (names, folders, times) with the last check; it runs at the longer of its interval and
// ten times as long as the last check took, so that a slow share is not walked without pause.
//
// Whatever the setting, the roots' presence is looked at every few seconds, so that a root that
// is away (an unplugged drive, a share out of reach) is shown offline; with watching on, a root
// that comes back is watched again and scanned. Files that were busy when a run tried them are
// tried again by runs of their own, at growing intervals, while any remain.
//
// Everything runs on one thread of the watcher's own, which sleeps in the system's wait between
// changes: idle, it wakes only for the presence and settings checks.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "watch/folder_events.hpp"

namespace velmora::watch {

// What the watcher reads and drives, handed over by start-up; each is called on the watcher's
// own thread only, and none may throw.
struct watch_hooks {
  // The root folders as the settings write them, and whether the setting asks for watching.
  std::function<std::vector<std::string>()> roots;
  std::function<bool()> enabled;
  // Starts a scan that keeps the roots that are away; false when one runs already.
  std::function<bool()> start_scan;
  std::function<bool()> scanning;
  // Starts an indexing run unless one is going; false when none may start (the user stopped
  // reading: a stop holds until the user starts reading again).
  std::function<bool()> start_indexing;
  std::function<bool()> indexing;
  // The files whose last reading found them busy.
  std::function<std::int64_t()> busy_files;
  // The library's documents below a normalised root.
  std::function<std::int64_t(const std::string& root)> documents_below;
};

struct watch_timing {
  // A change is taken in once nothing more has changed for `quiet`, or `longest_delay` after the
  // first change of a burst at the latest.
  std::chrono::milliseconds quiet{1000};
  std::chrono::milliseconds longest_delay{30000};
  std::chrono::milliseconds settings_check{2000};
  std::chrono::milliseconds presence_check{5000};
  // The periodic check of the folders without notifications, at least this far apart.
  std::chrono::milliseconds poll_interval{30000};
  // How often a scan or run that the watcher waits for is looked at.
  std::chrono::milliseconds work_check{200};
  // Busy files are tried again after `busy_retry`, then at twice the interval each time, up to
  // `busy_retry_longest`.
  std::chrono::milliseconds busy_retry{10000};
  std::chrono::milliseconds busy_retry_longest{300000};
  folder_events_options events;
};

struct watch_snapshot {
  bool watching = false;             // the setting is on and the watcher follows the roots
  bool notifications = false;        // the system's notifications could be had
  std::int64_t watched_folders = 0;  // folders whose changes come by notification
  std::int64_t polled_folders = 0;   // folders checked periodically
  // The roots that are away, as the settings write them, and their documents in the library.
  std::vector<std::string> offline_roots;
  std::vector<std::int64_t> offline_documents;
  // Scans and indexing runs the watcher has started, and the changes it has seen, since start.
  std::uint64_t scans_started = 0;
  std::uint64_t runs_started = 0;
  std::uint64_t changes_seen = 0;
  // The system's limit of watches that applies (Linux) and the most the watcher takes.
  std::int64_t system_watch_limit = 0;
  std::int64_t watch_limit = 0;
  std::string error;  // why the system's notifications could not be had
  // Nothing is waiting to be taken in and no scan or run of the watcher's is wanted or going.
  bool idle = false;
};

class library_watch {
 public:
  explicit library_watch(watch_hooks hooks, watch_timing timing = {});
  // Stops the thread and waits for it.
  ~library_watch();
  library_watch(const library_watch&) = delete;
  library_watch& operator=(const library_watch&) = delete;

  // Starts the watcher's thread. Throws std::system_error when it cannot be started.
  void start();
  // The settings changed: looked at now rather than at the next check.
  void settings_changed();
  watch_snapshot snapshot() const;

 private:
  void run();
  void wake();

  const watch_hooks hooks_;
  const watch_timing timing_;

  mutable std::mutex mutex_;
  std::condition_variable woken_;
  watch_snapshot record_;            // guarded by mutex_
  bool stop_ = false;                // guarded by mutex_
  bool settings_changed_ = false;    // guarded by mutex_
  folder_events* events_ = nullptr;  // guarded by mutex_: for waking the thread's wait
  std::thread thread_;
};

}  // namespace velmora::watch

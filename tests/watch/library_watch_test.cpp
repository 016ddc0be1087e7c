// The watcher's policy over real folders and the system's real notifications, with stand-ins for
// the scans and runs it starts: a burst of changes is one scan and one run; a change during a
// scan is one more; a root that is away is offline, costs nothing and is scanned when it is back;
// busy files are tried again; folders without notifications are checked periodically; with the
// setting off nothing is started.

#include "watch/library_watch.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace velmora::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using testing::write_file;

// Waits until `condition` holds; false after a minute.
bool eventually(const std::function<bool()>& condition) {
  return testing::wait_until(condition, 60s, 5ms);
}

// Scans and runs that last a little while, as the real ones do, and count themselves.
class stand_ins {
 public:
  std::atomic<bool> enabled{true};
  std::atomic<bool> stopped{false};   // the user stopped reading
  std::atomic<std::int64_t> busy{0};  // files left busy by each run
  std::atomic<int> scans{0}, runs{0};
  std::chrono::milliseconds scan_time = 100ms, run_time = 100ms;

  void set_roots(std::vector<std::string> roots) {
    const std::lock_guard lock(mutex_);
    roots_ = std::move(roots);
  }

  watch_hooks hooks() {
    return {
        .roots =
            [this] {
              const std::lock_guard lock(mutex_);
              return roots_;
            },
        .enabled = [this] { return enabled.load(); },
        .start_scan =
            [this] {
              if (scanning()) return false;
              ++scans;
              scan_end_ = clock_type::now() + scan_time;
              return true;
            },
        .scanning = [this] { return scanning(); },
        .start_indexing =
            [this] {
              if (stopped) return false;
              ++runs;
              run_end_ = clock_type::now() + run_time;
              return true;
            },
        .indexing = [this] { return clock_type::now() < run_end_.load(); },
        .busy_files = [this] { return busy.load(); },
        .documents_below = [](const std::string&) { return std::int64_t{40}; },
    };
  }

 private:
  bool scanning() const { return clock_type::now() < scan_end_.load(); }

  std::mutex mutex_;
  std::vector<std::string> roots_;
  std::atomic<clock_type::time_point> scan_end_{};
  std::atomic<clock_type::time_point> run_end_{};
};

watch_timing quick() {
  watch_timing timing;
  timing.quiet = 300ms;
  timing.longest_delay = 20s;
  timing.settings_check = 50ms;
  timing.presence_check = 50ms;
  timing.poll_interval = 100ms;
  timing.work_check = 10ms;
  timing.busy_retry = 50ms;
  timing.busy_retry_longest = 200ms;
  return timing;
}

class library_watch_test : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "sub");
    write_file(root / "a.pdf", "%PDF-1.4\n");
    work.set_roots({root.string()});
  }

  // Starts the watcher and waits for the catch-up scan and run it makes when it starts.
  std::unique_ptr<library_watch> started(watch_timing timing = quick()) {
    auto watcher = std::make_unique<library_watch>(work.hooks(), timing);
    watcher->start();
    EXPECT_TRUE(eventually([&] { return watcher->snapshot().runs_started == 1; }));
    EXPECT_EQ(work.scans, 1);
    return watcher;
  }

  // Waits until the watcher has started `runs` runs and nothing more is under way.
  void settled(const library_watch& watcher, std::uint64_t runs) {
    EXPECT_TRUE(eventually([&] {
      const watch_snapshot s = watcher.snapshot();
      return s.runs_started >= runs && s.idle;
    }));
  }

  testing::temp_dir dir;
  fs::path root = dir / "lib";
  stand_ins work;
};

TEST_F(library_watch_test, a_burst_of_new_files_is_one_scan_and_one_run) {
  auto watcher = started();
  EXPECT_EQ(watcher->snapshot().watched_folders, 2);
  for (int i = 0; i < 1000; ++i)
    write_file(root / "sub" / ("new" + std::to_string(i) + ".pdf"), "x");
  settled(*watcher, 2);
  EXPECT_EQ(work.scans, 2);
  EXPECT_EQ(work.runs, 2);
}

// A change that comes while the watcher's scan runs was perhaps not seen by it: one more scan
// follows, and then one run reads what both found.
TEST_F(library_watch_test, a_change_during_a_scan_is_taken_in_by_the_next) {
  work.scan_time = 1500ms;
  auto watcher = started();
  write_file(root / "first.pdf", "x");
  ASSERT_TRUE(eventually([&] { return work.scans == 2; }));
  write_file(root / "second.pdf", "x");
  ASSERT_TRUE(eventually([&] { return work.scans == 3 && watcher->snapshot().idle; }));
  EXPECT_EQ(work.runs, 2);
}

// A root that is away is offline, with its documents counted, and no scan is made for it; when
// it is back it is watched again and scanned once.
TEST_F(library_watch_test, a_root_away_is_offline_and_scanned_when_back) {
  const fs::path second = dir / "drive";
  fs::create_directories(second);
  work.set_roots({root.string(), second.string() + "/"});
  auto watcher = started();
  fs::rename(second, dir / "unplugged");
  ASSERT_TRUE(eventually([&] { return !watcher->snapshot().offline_roots.empty(); }));
  const watch_snapshot away = watcher->snapshot();
  EXPECT_EQ(away.offline_roots, std::vector<std::string>{second.string() + "/"});
  EXPECT_EQ(away.offline_documents, std::vector<std::int64_t>{40});
  settled(*watcher, 1);
  EXPECT_EQ(work.scans, 1);

  fs::rename(dir / "unplugged", second);
  settled(*watcher, 2);
  EXPECT_TRUE(watcher->snapshot().offline_roots.empty());
  EXPECT_EQ(work.scans, 2);
  write_file(second / "back.pdf", "x");
  settled(*watcher, 3);
  EXPECT_EQ(work.scans, 3);
}

// Busy files get runs of their own, further apart each time, until none is left; a stop the
// user asked for holds.
TEST_F(library_watch_test, busy_files_are_tried_again_until_they_open) {
  work.busy = 1;
  auto watcher = started();
  ASSERT_TRUE(eventually([&] { return work.runs >= 4; }));
  work.busy = 0;
  ASSERT_TRUE(eventually([&] { return watcher->snapshot().idle; }));
  EXPECT_EQ(work.scans, 1);
  const int after = work.runs;
  write_file(root / "new.pdf", "x");
  work.stopped = true;
  ASSERT_TRUE(eventually([&] { return work.scans == 2 && watcher->snapshot().idle; }));
  EXPECT_EQ(work.runs, after);
}

// Folders that got no watch are checked periodically: a PDF added to one is found by the check.
TEST_F(library_watch_test, folders_without_watches_are_checked_periodically) {
  watch_timing timing = quick();
  timing.events.max_watches = 1;
  auto watcher = started(timing);
  const watch_snapshot s = watcher->snapshot();
  EXPECT_EQ(s.watched_folders, 1);
  EXPECT_EQ(s.polled_folders, 1);
  EXPECT_EQ(s.watch_limit, 1);
  write_file(root / "sub" / "unwatched.pdf", "x");
  settled(*watcher, 2);
  EXPECT_EQ(work.scans, 2);
}

// With the setting off nothing is watched or started; turned on, one scan and run take in what
// changed meanwhile. A root added to the settings is watched.
TEST_F(library_watch_test, the_setting_and_the_roots_are_followed) {
  work.enabled = false;
  library_watch watcher(work.hooks(), quick());
  watcher.start();
  write_file(root / "while_off.pdf", "x");
  ASSERT_TRUE(eventually([&] { return watcher.snapshot().idle; }));
  EXPECT_FALSE(watcher.snapshot().watching);
  EXPECT_EQ(work.scans, 0);

  work.enabled = true;
  watcher.settings_changed();
  settled(watcher, 1);
  EXPECT_EQ(work.scans, 1);
  EXPECT_TRUE(watcher.snapshot().watching);

  const fs::path added = dir / "added";
  fs::create_directories(added);
  work.set_roots({root.string(), added.string()});
  watcher.settings_changed();
  ASSERT_TRUE(eventually([&] { return watcher.snapshot().watched_folders == 3; }));
  write_file(added / "x.pdf", "x");
  settled(watcher, 2);
  EXPECT_EQ(work.scans, 2);

  work.enabled = false;
  watcher.settings_changed();
  ASSERT_TRUE(eventually([&] { return !watcher.snapshot().watching; }));
  EXPECT_EQ(watcher.snapshot().watched_folders, 0);
}

}  // namespace
}  // namespace velmora::watch

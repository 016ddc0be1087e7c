// The system's notifications as the watcher gets them, on generated folder trees: what each kind
// of change under a root reports, what it does not, the folders a sync watches and gives up, the
// watch limit, and a root that goes away.

#include "watch/folder_events.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace velmora::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::write_file;

std::string name_of(change_kind kind) {
  switch (kind) {
    case change_kind::pdf:
      return "pdf";
    case change_kind::folder:
      return "folder";
    case change_kind::lost:
      return "lost";
    case change_kind::root_gone:
      return "root_gone";
  }
  return "?";
}

class folder_events_test : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(first / "sub" / "deep");
    fs::create_directories(second);
    fs::create_directories(marker_root);
    write_file(first / "old.pdf", "%PDF-1.4\n");
    write_file(first / "notes.txt", "text");
    write_file(first / "sub" / "inner.pdf", "%PDF-1.4\n");
  }

  // Watches the two roots and the marker root (the last).
  std::vector<root_watch> sync(folder_events& events) {
    return events.sync({first.string(), second.string(), marker_root.string()});
  }

  // Every change reported until the marker root reports one: the changes made before the marker
  // have all been read by then, as the system reports changes in the order they were made.
  std::vector<folder_change> changes_until_marker(folder_events& events) {
    fs::create_directory(marker_root / ("m" + std::to_string(++markers)));
    std::vector<folder_change> changes;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const folder_change& change : events.wait(1s)) {
        if (change.root == marker) return changes;
        if (std::find(changes.begin(), changes.end(), change) == changes.end())
          changes.push_back(change);
      }
    }
    ADD_FAILURE() << "the marker was never reported";
    return changes;
  }

  std::string described(std::vector<folder_change> changes) {
    std::sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) {
      return std::pair(a.root, a.kind) < std::pair(b.root, b.kind);
    });
    std::string out;
    for (const auto& c : changes) out += std::to_string(c.root) + ":" + name_of(c.kind) + " ";
    return out;
  }

  testing::temp_dir dir;
  fs::path first = dir / "first";
  fs::path second = dir / "second";
  fs::path marker_root = dir / "marker";
  static constexpr std::size_t marker = 2;
  int markers = 0;
};

TEST_F(folder_events_test, each_change_under_a_root_reports_its_kind) {
  const struct {
    const char* name;
    std::function<void(const fs::path& first, const fs::path& second)> change;
    const char* reported;
  } cases[] = {
      {"a PDF added", [](auto& f, auto&) { write_file(f / "new.pdf", "%PDF-1.4\n"); }, "0:pdf "},
      {"a PDF in any letter case", [](auto& f, auto&) { write_file(f / "UP.PDF", "x"); }, "0:pdf "},
      {"a PDF written again", [](auto& f, auto&) { write_file(f / "old.pdf", "%PDF-1.5\n"); },
       "0:pdf "},
      {"a PDF's time changed",
       [](auto& f, auto&) { fs::last_write_time(f / "old.pdf", fs::file_time_type::clock::now()); },
       "0:pdf "},
      {"a PDF renamed", [](auto& f, auto&) { fs::rename(f / "old.pdf", f / "renamed.pdf"); },
       "0:pdf "},
      {"a PDF removed", [](auto& f, auto&) { fs::remove(f / "sub" / "inner.pdf"); }, "0:pdf "},
      {"a file renamed to a PDF name",
       [](auto& f, auto&) { fs::rename(f / "notes.txt", f / "notes.pdf"); }, "0:pdf "},
      {"a PDF moved to another root",
       [](auto& f, auto& s) { fs::rename(f / "old.pdf", s / "old.pdf"); }, "0:pdf 1:pdf "},
      {"a folder added", [](auto& f, auto&) { fs::create_directory(f / "added"); }, "0:folder "},
      {"a folder renamed", [](auto& f, auto&) { fs::rename(f / "sub", f / "moved"); }, "0:folder "},
      {"a folder moved between roots", [](auto& f, auto& s) { fs::rename(f / "sub", s / "sub"); },
       "0:folder 1:folder "},
      {"a folder removed", [](auto& f, auto&) { fs::remove(f / "sub" / "deep"); }, "0:folder "},
      {"another file written", [](auto& f, auto&) { write_file(f / "notes.txt", "more"); }, ""},
      {"another file added", [](auto& f, auto&) { write_file(f / "sub" / "a.pdf.part", "x"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::temp_dir fresh;
    first = fresh / "first";
    second = fresh / "second";
    marker_root = fresh / "marker";
    SetUp();
    folder_events events;
    const std::vector<root_watch> watches = sync(events);
    ASSERT_TRUE(watches[0].present);
    EXPECT_EQ(watches[0].watched_folders, 3);
    c.change(first, second);
    EXPECT_EQ(described(changes_until_marker(events)), c.reported);
  }
}

// A folder made after a sync is reported as a folder; once synced again, so are the PDFs in it
// and below it. Folders moved out of the roots are watched no more.
TEST_F(folder_events_test, a_sync_watches_new_folders_and_gives_up_those_moved_out) {
  folder_events events;
  sync(events);
  fs::create_directories(first / "new" / "below");
  EXPECT_EQ(described(changes_until_marker(events)), "0:folder ");
  EXPECT_EQ(sync(events)[0].watched_folders, 5);
  write_file(first / "new" / "below" / "a.pdf", "x");
  EXPECT_EQ(described(changes_until_marker(events)), "0:pdf ");

  fs::rename(first / "new", dir / "outside");
  EXPECT_EQ(described(changes_until_marker(events)), "0:folder ");
  EXPECT_EQ(sync(events)[0].watched_folders, 3);
  write_file(dir / "outside" / "below" / "b.pdf", "x");
  EXPECT_EQ(described(changes_until_marker(events)), "");
}

// Out of watches, the uppermost folders left unwatched are named, with how many folders they
// hold, and nothing below them reports.
TEST_F(folder_events_test, folders_beyond_the_watch_limit_are_named_and_do_not_report) {
  fs::create_directories(first / "other" / "x");
  folder_events events({.max_watches = 2});
  EXPECT_EQ(events.watch_limit(), 2u);
  const std::vector<root_watch> watches = events.sync({first.string(), second.string()});
  EXPECT_EQ(watches[0].watched_folders, 2);
  EXPECT_EQ(watches[0].watched_folders + watches[0].unwatched_folders, 5);
  EXPECT_EQ(watches[1].watched_folders, 0);
  EXPECT_EQ(watches[1].unwatched, std::vector<std::string>{second.string()});
  // Top-down: the root and its first subfolder got the two watches.
  std::vector<std::string> unwatched = watches[0].unwatched;
  std::sort(unwatched.begin(), unwatched.end());
  ASSERT_FALSE(unwatched.empty());
  for (const std::string& folder : unwatched) {
    EXPECT_EQ(std::count_if(unwatched.begin(), unwatched.end(),
                            [&](const std::string& other) {
                              return other != folder && folder.starts_with(other + "/");
                            }),
              0)
        << folder << " lies below another one named";
  }
  // Watches are shared with every other program of the user: by default half the limit.
  folder_events defaults;
  EXPECT_EQ(defaults.watch_limit(), defaults.system_limit() / 2);
  EXPECT_GE(defaults.system_limit(), 8192u);
}

TEST_F(folder_events_test, a_root_that_goes_away_is_reported_gone) {
  folder_events events;
  sync(events);
  fs::rename(first, dir / "unplugged");
  const std::string reported = described(changes_until_marker(events));
  EXPECT_NE(reported.find("0:root_gone"), std::string::npos) << reported;
  EXPECT_FALSE(events.sync({first.string()})[0].present);
}

// 1,000 files copied in at once are one change of each kind per wait, not one per file.
TEST_F(folder_events_test, a_burst_of_files_reports_once_per_root) {
  folder_events events;
  sync(events);
  for (int i = 0; i < 1000; ++i) write_file(first / ("burst" + std::to_string(i) + ".pdf"), "x");
  std::size_t reports = 0;
  fs::create_directory(marker_root / "done");
  for (bool marked = false; !marked;) {
    const std::vector<folder_change> changes = events.wait(5s);
    ASSERT_FALSE(changes.empty()) << "the burst stopped reporting";
    for (const folder_change& change : changes) {
      if (change.root == marker) marked = true;
      else ++reports;
    }
  }
  // The system's queue holds the burst's 3,000 events; each read takes 64 KiB of them.
  EXPECT_LE(reports, 10u);
  EXPECT_GE(reports, 1u);
}

TEST_F(folder_events_test, wake_ends_a_wait_at_once) {
  folder_events events;
  sync(events);
  events.wake();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(events.wait(60s).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace velmora::watch

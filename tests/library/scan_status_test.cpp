#include "library/scan_status.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::library {
namespace {

TEST(scan_status, goes_from_idle_to_scanning_to_finished) {
  scan_status status;
  scan_snapshot s = status.snapshot();
  EXPECT_FALSE(s.is_scanning);
  EXPECT_EQ(s.total_files, 0);
  EXPECT_FALSE(s.done);

  ASSERT_TRUE(status.begin_scan());
  EXPECT_FALSE(status.begin_scan());  // a running scan is not marked again
  status.set_total_files(12);
  status.end_scan(true);
  s = status.snapshot();
  EXPECT_FALSE(s.is_scanning);
  EXPECT_EQ(s.total_files, 12);
  EXPECT_TRUE(s.done);

  // A new scan clears done and keeps the previous count until it has walked a folder.
  ASSERT_TRUE(status.begin_scan());
  s = status.snapshot();
  EXPECT_TRUE(s.is_scanning);
  EXPECT_EQ(s.total_files, 12);
  EXPECT_FALSE(s.done);

  // An abandoned scan leaves done false and lets the next one start.
  status.end_scan(false);
  s = status.snapshot();
  EXPECT_FALSE(s.is_scanning);
  EXPECT_FALSE(s.done);
  EXPECT_TRUE(status.begin_scan());
}

TEST(scan_status, only_one_of_many_simultaneous_starts_marks_a_scan) {
  for (int round = 0; round < 50; ++round) {
    scan_status status;
    std::atomic<bool> go{false};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        while (!go) {
        }
        if (status.begin_scan()) ++started;
      });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(started, 1) << "round " << round;
  }
}

TEST(scan_status, readers_never_see_half_an_update) {
  scan_status status;
  std::atomic<bool> running{true};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (running) {
      const scan_snapshot s = status.snapshot();
      if (s.is_scanning && s.done) ++torn;  // never both at once
    }
  });
  for (int i = 0; i < 20000; ++i) {
    status.begin_scan();
    status.set_total_files(i);
    status.end_scan(true);
  }
  running = false;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace velmora::library

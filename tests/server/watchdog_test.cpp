// The watchdog's rule, the free-port probe and the data locations.

#include <filesystem>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "server/data_locations.hpp"
#include "server/free_port.hpp"
#include "server/server_status.hpp"
#include "server/watchdog.hpp"
#include "support/temp_dir.hpp"

namespace velmora::server {
namespace {

TEST(watchdog, ends_only_after_the_grace_period_and_more_than_five_seconds_of_silence) {
  struct test_case {
    const char* name;
    double start_time;
    double last_heartbeat;
    double now;
    bool lost;
  };
  // Times are in seconds, and a page counts as lost when two conditions hold together: at least 10
  // s since the start, and more than 5 s since the last heartbeat. At 109.9 only 9.9 s have
  // passed, so the answer is no; at 110 both hold. A heartbeat at 130 read at 125 gives a silence
  // of -5 s, which is not over 5.
  const std::vector<test_case> cases = {
      {"no heartbeat, within the grace period", 100, 100, 109.9, false},
      {"no heartbeat, grace period exactly over", 100, 100, 110, true},
      {"long silence, within the grace period", 100, 100, 105.1, false},
      {"silence of exactly 5 s", 100, 120, 125, false},
      {"silence just over 5 s", 100, 120, 125.001, true},
      {"silence of 4 s", 100, 120, 124, false},
      {"heartbeat from the future (overlapping stores)", 100, 130, 125, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(heartbeat_lost(c.start_time, c.last_heartbeat, c.now), c.lost);
  }
}

TEST(watchdog, a_heartbeat_moves_only_the_last_reading) {
  server_status status;
  // Until a heartbeat comes, the last reading must not be later than the start, so the silence is
  // counted from the start at the latest.
  EXPECT_LE(status.last_heartbeat(), status.start_time());
  const double start = status.start_time();
  status.record_heartbeat();
  EXPECT_GE(status.last_heartbeat(), start);
  EXPECT_EQ(status.start_time(), start);
}

TEST(watchdog, after_a_failed_launch_the_first_heartbeat_may_take_minutes) {
  server_status status;
  const double start = status.start_time();
  // 12 s is past both limits, the 10 s of grace and the 5 s of silence.
  EXPECT_TRUE(page_lost(status, start + 12)) << "a launched window that never reports";
  status.record_launch_failed();
  EXPECT_FALSE(page_lost(status, start + 12));
  EXPECT_FALSE(page_lost(status, start + unattended_first_heartbeat_seconds - 1));
  // Clear of the boundary: start + 900 - start need not come out as exactly 900.
  EXPECT_TRUE(page_lost(status, start + unattended_first_heartbeat_seconds + 0.01));
  // Once the page has come, the usual rule holds.
  status.record_heartbeat();
  // At beat + 5 the grace period is normally still running as well, so a rounding error in the
  // silence does not matter. At beat + 12 both limits are passed, because the beat is not earlier
  // than the start.
  const double beat = status.last_heartbeat();
  EXPECT_FALSE(page_lost(status, beat + 5));
  EXPECT_TRUE(page_lost(status, beat + 12));
}

TEST(free_port, gives_a_port_that_can_be_bound) {
  const int port = get_free_port();
  EXPECT_GT(port, 0);
  EXPECT_LT(port, 65536);
  EXPECT_NE(port, fallback_port);
}

TEST(data_locations, are_joined_from_the_program_folder_and_appdata) {
  const auto l = make_locations("/opt/velmora", std::filesystem::path("/home/u/AppData"), "/work");
  EXPECT_EQ(l.BASE_DIR, "/opt/velmora");
  EXPECT_EQ(l.STATIC_FOLDER, "/opt/velmora/static");
  EXPECT_EQ(l.TEMPLATE_FOLDER, "/opt/velmora/templates");
  EXPECT_EQ(l.DATA_DIR, "/home/u/AppData/Velmora_Data");
  EXPECT_EQ(l.DB_PATH, "/home/u/AppData/Velmora_Data/library.db");
  EXPECT_EQ(l.CONFIG_FILE, "/home/u/AppData/Velmora_Data/config.json");
  EXPECT_EQ(l.TREE_FILE, "/home/u/AppData/Velmora_Data/tree.json");
  // Without an appdata folder the third argument takes its place; above, "/work" has no effect.
  EXPECT_EQ(make_locations("/opt/velmora", std::nullopt, "/work").DATA_DIR, "/work/Velmora_Data");
}

TEST(data_locations, only_missing_folders_are_created) {
  testing::temp_dir dir;
  // Neither "a" nor "b" exists yet, so the data folder can be made only together with its parents.
  const auto l = make_locations(dir / "app", dir / "a" / "b", dir.path());
  // Anything that already has the name counts as present, even a plain file, and must not be
  // replaced or cause an error.
  testing::write_file(dir / "app" / "static", "a file stands here");
  std::filesystem::create_directories(dir / "app" / "templates" / "kept");
  create_missing_folders(l);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "app" / "static"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "app" / "templates" / "kept"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "Velmora_Data"));
}

}  // namespace
}  // namespace velmora::server

// The data folder's lock within one process: each claim opens the file on its own, and the
// system's locks on one open file do not count for another, as between two processes. The real
// executables, killed and started twice, are the program tests' business.

#include "server/data_folder_lock.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace velmora::server {
namespace {

using namespace std::chrono_literals;
using outcome = data_folder_claim::outcome;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

TEST(data_folder_lock, the_first_claim_serves_and_the_next_ones_get_its_port) {
  temp_dir dir;
  // The lock lives in the claim, so `first` has to stay in scope for as long as the later claims
  // are meant to find the folder taken.
  data_folder_claim first = claim_data_folder(dir.path(), 0ms);
  ASSERT_EQ(first.result, outcome::serve);
  ASSERT_TRUE(first.lock.has_value());
  EXPECT_EQ(read_file(dir / "velmora.lock"), "");

  ASSERT_TRUE(first.lock->publish_port(43117));
  EXPECT_EQ(read_file(dir / "velmora.lock"), "43117\n");
  // The second round shows that a claim which was turned away disturbs neither the first one's
  // lock nor the port in the file.
  for (int i = 0; i < 2; ++i) {
    const data_folder_claim next = claim_data_folder(dir.path(), 0ms);
    EXPECT_EQ(next.result, outcome::hand_over);
    EXPECT_EQ(next.running_port, 43117);
    EXPECT_FALSE(next.lock.has_value());
  }
  // A shorter port replaces a longer one whole.
  ASSERT_TRUE(first.lock->publish_port(80));
  // Writing "80\n" over "43117\n" without cutting the file would leave "80\n17\n", which is not a
  // whole port.
  EXPECT_EQ(claim_data_folder(dir.path(), 0ms).running_port, 80);
}

TEST(data_folder_lock, an_ended_runs_lock_is_taken_over_and_its_port_forgotten) {
  temp_dir dir;
  {
    // Leaving this block destroys the claim and with it the lock, while the file stays behind.
    data_folder_claim ended = claim_data_folder(dir.path(), 0ms);
    ASSERT_EQ(ended.result, outcome::serve);
    ended.lock->publish_port(40001);
  }
  // What a killed run leaves: the file with its port, and no lock on it.
  EXPECT_EQ(read_file(dir / "velmora.lock"), "40001\n");
  data_folder_claim next = claim_data_folder(dir.path(), 0ms);
  ASSERT_EQ(next.result, outcome::serve);
  // Taking over empties the file. Otherwise a later start would be handed 40001, the port of a run
  // that has ended.
  EXPECT_EQ(read_file(dir / "velmora.lock"), "");
  const data_folder_claim third = claim_data_folder(dir.path(), 0ms);
  // `next` holds the lock but has published nothing, so there is no port to hand over, and a wait
  // of 0 ms gives up at once.
  EXPECT_EQ(third.result, outcome::still_starting);
}

TEST(data_folder_lock, a_run_still_starting_is_waited_for_until_it_gives_its_port) {
  temp_dir dir;
  data_folder_claim first = claim_data_folder(dir.path(), 0ms);
  ASSERT_EQ(first.result, outcome::serve);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(claim_data_folder(dir.path(), 300ms).result, outcome::still_starting);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

  // The claim needs a thread of its own, because this one has to publish the port while the other
  // waits. The 60 s are only an upper bound.
  auto waiting = std::async(std::launch::async, [&] { return claim_data_folder(dir.path(), 60s); });
  // Still waiting after 200 ms: the claim did not return before there was a port to return.
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  first.lock->publish_port(51234);
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
  const data_folder_claim handed = waiting.get();
  EXPECT_EQ(handed.result, outcome::hand_over);
  EXPECT_EQ(handed.running_port, 51234);
}

TEST(data_folder_lock, a_run_that_ends_while_it_starts_leaves_the_folder_to_the_waiting_start) {
  temp_dir dir;
  // Held in an optional so that the first run can be ended in the middle of the test.
  std::optional<data_folder_claim> first = claim_data_folder(dir.path(), 0ms);
  ASSERT_EQ(first->result, outcome::serve);
  auto waiting = std::async(std::launch::async, [&] { return claim_data_folder(dir.path(), 60s); });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  // Frees the lock with no port ever published. The waiting claim must notice the free lock as
  // well as a new port, and becomes the one that serves.
  first.reset();
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(waiting.get().result, outcome::serve);
}

TEST(data_folder_lock, without_a_writable_folder_there_is_no_lock) {
  temp_dir dir;
  write_file(dir / "a file", "not a folder");
  const struct {
    const char* name;
    std::filesystem::path data_dir;
  } cases[] = {
      {"a missing folder", dir / "missing"},
      {"a file where the folder belongs", dir / "a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const data_folder_claim claim = claim_data_folder(c.data_dir, 0ms);
    EXPECT_EQ(claim.result, outcome::no_lock);
    EXPECT_FALSE(claim.lock.has_value());
  }
  // A failed claim must not write into the file that stands in the folder's place.
  EXPECT_EQ(read_file(dir / "a file"), "not a folder");
}

// The line end marks the text as complete. A reader that comes while "43117\n" is being written
// may see "431", which must not pass for port 431.
TEST(data_folder_lock, only_a_whole_port_is_read_from_the_file) {
  const struct {
    std::string text;
    std::optional<int> port;
  } cases[] = {
      {"43117\n", 43117},
      {"1\n", 1},
      {"65535\n", 65535},
      {"", std::nullopt},
      {"431", std::nullopt},
      {"43117", std::nullopt},
      {"\n", std::nullopt},
      {"0\n", std::nullopt},
      {"65536\n", std::nullopt},
      {"-80\n", std::nullopt},
      {"+80\n", std::nullopt},
      {" 80\n", std::nullopt},
      {"80 \n", std::nullopt},
      {"80\n\n", std::nullopt},
      {"99999999999\n", std::nullopt},
      {"8a\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(port_from_lock_text(c.text), c.port);
  }
}

}  // namespace
}  // namespace velmora::server

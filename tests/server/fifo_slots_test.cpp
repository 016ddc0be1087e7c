// Slots for memory-heavy work: given out in the order asked for, handed on as they come back,
// given up by a caller whose deadline passes, and kept for callers that come first.

#include "server/fifo_slots.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/wait_until.hpp"

namespace velmora::server {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Waits until `slots` has `count` callers in line (fails the test after 10 s).
void wait_for_line(const fifo_slots& slots, std::size_t count) {
  testing::wait_until([&] { return slots.waiting() == count; }, 10s, 1ms);
  ASSERT_EQ(slots.waiting(), count);
}

TEST(fifo_slots, callers_get_slots_in_the_order_they_asked) {
  // One slot: each caller records its turn before the next can have one.
  fifo_slots slots(1);
  auto held = slots.take(clock_type::now());
  ASSERT_TRUE(held);
  EXPECT_EQ(slots.in_use(), 1u);

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::future<void>> callers;
  for (int i = 0; i < 5; ++i) {
    callers.push_back(std::async(std::launch::async, [&, i] {
      auto turn = slots.take(clock_type::now() + 30s);
      ASSERT_TRUE(turn);
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    }));
    // Each in line before the next one asks.
    wait_for_line(slots, static_cast<std::size_t>(i) + 1);
  }
  held.reset();
  for (auto& c : callers) c.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(slots.in_use(), 0u);
  EXPECT_EQ(slots.peak_in_use(), 1u);

  // With several slots, as many callers hold one at once.
  fifo_slots three(3);
  std::vector<std::shared_ptr<fifo_slots::slot>> all;
  for (int i = 0; i < 3; ++i) all.push_back(three.take(clock_type::now()));
  EXPECT_TRUE(all[0] && all[1] && all[2]);
  EXPECT_FALSE(three.take(clock_type::now()));
  EXPECT_EQ(three.peak_in_use(), 3u);
}

// Work that takes every slot waits until all are free; those behind it wait their turn after it
// even while some are free, and get in once a heavy caller gives up its place.
TEST(fifo_slots, a_caller_of_several_slots_keeps_its_place) {
  fifo_slots slots(3);
  auto light = slots.take(clock_type::now());
  ASSERT_TRUE(light);
  auto heavy =
      std::async(std::launch::async, [&] { return slots.take(clock_type::now() + 30s, 3); });
  wait_for_line(slots, 1);
  auto behind = std::async(std::launch::async, [&] { return slots.take(clock_type::now() + 30s); });
  wait_for_line(slots, 2);
  EXPECT_EQ(slots.in_use(), 1u);
  light.reset();
  auto all = heavy.get();
  ASSERT_TRUE(all);
  EXPECT_EQ(slots.in_use(), 3u);
  EXPECT_EQ(slots.waiting(), 1u);
  all.reset();
  EXPECT_TRUE(behind.get());
  EXPECT_EQ(slots.peak_in_use(), 3u);

  // A heavy caller that gives up lets the light ones behind it in.
  auto held = slots.take(clock_type::now());
  auto impatient =
      std::async(std::launch::async, [&] { return slots.take(clock_type::now() + 300ms, 3); });
  wait_for_line(slots, 1);
  auto patient =
      std::async(std::launch::async, [&] { return slots.take(clock_type::now() + 30s); });
  EXPECT_FALSE(impatient.get());
  EXPECT_TRUE(patient.get());
  EXPECT_EQ(slots.waiting(), 0u);
}

TEST(fifo_slots, a_caller_past_its_deadline_leaves_the_line) {
  fifo_slots slots(1);
  auto held = slots.take(clock_type::now());
  ASSERT_TRUE(held);
  // Nothing free at once, and nothing within a short wait.
  EXPECT_FALSE(slots.take(clock_type::now()));
  EXPECT_FALSE(slots.take(clock_type::now() + 20ms));
  EXPECT_EQ(slots.waiting(), 0u);

  // The slot given back goes to the one still waiting, not to the one that gave up.
  auto patient =
      std::async(std::launch::async, [&] { return slots.take(clock_type::now() + 30s); });
  wait_for_line(slots, 1);
  held.reset();
  EXPECT_TRUE(patient.get());
  EXPECT_EQ(slots.in_use(), 0u);
  EXPECT_TRUE(slots.take(clock_type::now()));
}

TEST(fifo_slots, callers_that_come_first_go_ahead_and_have_slots_of_their_own) {
  // Three slots, one kept: others hold two at most.
  fifo_slots slots(3, 1);
  auto other_a = slots.take(clock_type::now());
  auto other_b = slots.take(clock_type::now());
  ASSERT_TRUE(other_a && other_b);
  EXPECT_FALSE(slots.take(clock_type::now())) << "the kept slot went to another caller";
  auto first = slots.take(clock_type::now(), 1, true);
  ASSERT_TRUE(first) << "the kept slot was not there for a caller that comes first";
  EXPECT_EQ(slots.in_use(), 3u);

  // Waiting: two others in line, then one that comes first, who is served before them.
  std::mutex order_mutex;
  std::vector<std::string> order;
  const auto wait_for_turn = [&](std::string name, bool comes_first) {
    auto turn = slots.take(clock_type::now() + 30s, 1, comes_first);
    ASSERT_TRUE(turn);
    std::lock_guard lock(order_mutex);
    order.push_back(name);
  };
  auto later_a = std::async(std::launch::async, wait_for_turn, "other 1", false);
  wait_for_line(slots, 1);
  auto later_b = std::async(std::launch::async, wait_for_turn, "other 2", false);
  wait_for_line(slots, 2);
  auto page = std::async(std::launch::async, wait_for_turn, "first", true);
  wait_for_line(slots, 3);
  // The kept slot coming back goes to the caller that comes first; others wait for their own.
  first.reset();
  page.get();
  EXPECT_EQ(slots.waiting(), 2u);
  other_a.reset();
  later_a.get();
  other_b.reset();
  later_b.get();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "other 1", "other 2"}));
  EXPECT_EQ(slots.in_use(), 0u);

  // Callers that come first may take every slot.
  std::vector<std::shared_ptr<fifo_slots::slot>> all;
  for (int i = 0; i < 3; ++i) all.push_back(slots.take(clock_type::now(), 1, true));
  EXPECT_TRUE(all[0] && all[1] && all[2]);
  EXPECT_FALSE(slots.take(clock_type::now(), 1, true));
  all.clear();

  // Work that takes every slot, asked for by another caller, takes those not kept: the kept one
  // stays free for a caller that comes first, who takes all three when it asks for them.
  auto heavy = slots.take(clock_type::now(), 3);
  ASSERT_TRUE(heavy);
  EXPECT_EQ(slots.in_use(), 2u);
  EXPECT_FALSE(slots.take(clock_type::now()));
  EXPECT_TRUE(slots.take(clock_type::now(), 1, true));
  heavy.reset();
  auto all_three = slots.take(clock_type::now(), 3, true);
  ASSERT_TRUE(all_three);
  EXPECT_EQ(slots.in_use(), 3u);
}

}  // namespace
}  // namespace velmora::server

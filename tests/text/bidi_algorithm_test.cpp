// The weak, neutral and implicit rules and the reversal, over sequences of classes.

#include "text/bidi_algorithm.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace velmora::text {
namespace {

// Each row gives one line's classes in logical order and checks two steps in turn: the embedding
// levels, then the visual order worked out from them.
TEST(bidi_algorithm, resolves_levels_and_reverses_runs) {
  using enum bidi_class;
  struct test_case {
    const char* name;
    std::vector<bidi_class> classes;
    int paragraph_level;
    // One level for each class: odd ones run right to left, even ones left to right. In a level 1
    // paragraph a Latin letter therefore rises to 2, and in a level 0 paragraph a Hebrew one to 1.
    std::vector<int> levels;
    // Entry i is the logical index of the character shown at place i from the left. Levels 1 2 2 2
    // first reverse indexes 1 to 3, giving 0 3 2 1, then the whole line, giving 1 2 3 0: the
    // digits read forwards, left of the letter.
    std::vector<std::size_t> order;
  };
  const std::vector<test_case> cases = {
      {"right-to-left letters", {R, R, R}, 1, {1, 1, 1}, {2, 1, 0}},
      {"a number inside keeps its order",
       {R, WS, EN, EN, WS, R},
       1,
       {1, 1, 2, 2, 1, 1},
       {5, 4, 2, 3, 1, 0}},
      {"a separator between digits joins them", {R, EN, CS, EN}, 1, {1, 2, 2, 2}, {1, 2, 3, 0}},
      {"two separators do not", {R, EN, CS, CS, EN}, 1, {1, 2, 1, 1, 2}, {4, 3, 2, 1, 0}},
      {"a terminator beside a number belongs to it", {R, ET, EN}, 1, {1, 2, 2}, {1, 2, 0}},
      {"digits after an Arabic letter are Arabic numbers",
       {AL, WS, EN, EN},
       1,
       {1, 1, 2, 2},
       {2, 3, 1, 0}},
      {"digits after a Latin letter are Latin", {R, L, EN}, 1, {1, 2, 2}, {1, 2, 0}},
      {"a neutral between Latin letters is Latin", {R, L, WS, L}, 1, {1, 2, 2, 2}, {1, 2, 3, 0}},
      {"a neutral between directions takes the paragraph's", {L, WS, R}, 1, {2, 1, 1}, {2, 1, 0}},
      {"a mark takes its letter's class", {L, R, NSM}, 0, {0, 1, 1}, {0, 2, 1}},
      {"a mark with nothing before takes the paragraph's", {NSM, R}, 0, {0, 1}, {0, 1}},
      {"a boundary neutral is a neutral", {R, BN, R}, 0, {1, 1, 1}, {2, 1, 0}},
      {"a Hebrew word inside a left-to-right line",
       {L, WS, R, R, WS, L},
       0,
       {0, 0, 1, 1, 0, 0},
       {0, 1, 3, 2, 4, 5}},
      {"numbers in a left-to-right line", {L, WS, EN}, 0, {0, 0, 0}, {0, 1, 2}},
      {"numbers after Hebrew in a left-to-right line", {R, WS, EN}, 0, {1, 1, 2}, {2, 1, 0}},
      {"nothing", {}, 1, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int> levels = resolve_levels(c.classes, c.paragraph_level);
    EXPECT_EQ(levels, c.levels);
    // Takes the resolved levels, not the expected ones, so a wrong level can fail both checks.
    EXPECT_EQ(reordered(levels), c.order);
  }
}

}  // namespace
}  // namespace velmora::text

#pragma once
// Waiting in a test for something that happens on another thread or in another process: the
// condition is tested again and again, with a short pause between, until it holds or the
// deadline passes. The test asserts on the answer, so that a fault fails it instead of hanging
// it. Header-only: the Windows checks wait with it too.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace velmora::testing {

using wait_clock = std::chrono::steady_clock;

// True as soon as `condition` holds; false when it still does not hold at `deadline` (it is
// tested once more then). Sleeps `pause` between tests.
inline bool wait_until(const std::function<bool()>& condition, wait_clock::time_point deadline,
                       std::chrono::milliseconds pause = std::chrono::milliseconds(10)) {
  for (;;) {
    if (condition()) return true;
    if (wait_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
}

// The same with the deadline `timeout` from now.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                       std::chrono::milliseconds pause = std::chrono::milliseconds(10)) {
  return wait_until(condition, wait_clock::now() + timeout, pause);
}

// For a wait the test cannot go on without, such as a fixture's teardown before it frees what
// work on another thread still uses (a run on its detached thread and its record): waits until
// `condition` holds. When it still does not after five minutes, says so on standard error,
// naming `work`, and aborts: going on would free what that work uses, and waiting on would hang
// the test.
inline void wait_or_abort(const std::function<bool()>& condition, const std::string& work) {
  if (wait_until(condition, std::chrono::minutes(5), std::chrono::milliseconds(5))) return;
  std::fprintf(stderr, "%s never ended: the test cannot go on\n", work.c_str());
  std::abort();
}

}  // namespace velmora::testing

/*
 * Holds a thread at a chosen point in test builds, once it has signalled through a file; in other
 * builds the call does nothing.
 */
#include "pause_points/pause_point.hpp"

#ifdef VELMORA_TEST_HOOKS
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#endif

namespace velmora::pause_points {

#ifdef VELMORA_TEST_HOOKS

void pause_point(std::string_view name) noexcept {
  const char* wanted = std::getenv("VELMORA_PAUSE_AT");
  const char* signal = std::getenv("VELMORA_PAUSE_SIGNAL");
  if (wanted == nullptr || signal == nullptr || name != wanted) return;
  try {
    // The temporary stream closes, and so flushes, when this statement ends, before the endless
    // wait.
    std::ofstream(signal) << name << '\n';
  } catch (...) {
    // The test sees no signal file and fails on its own.
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

#else

void pause_point(std::string_view) noexcept {}

#endif

}  // namespace velmora::pause_points

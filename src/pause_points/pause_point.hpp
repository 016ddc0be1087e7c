#pragma once
// Named places at which a test build can hold the program, so that a test can end the process
// exactly there (with SIGKILL, say) and check what the next start finds.
//
// In a build with the tests (VELMORA_TEST_HOOKS), the environment variable VELMORA_PAUSE_AT
// names one point and VELMORA_PAUSE_SIGNAL a file: the thread that reaches the named point
// creates that file and then waits there until the process ends. In every other case, and in
// builds without the tests, `pause_point` returns at once.

#include <string_view>

namespace velmora::pause_points {

void pause_point(std::string_view name) noexcept;

}  // namespace velmora::pause_points

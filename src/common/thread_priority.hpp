#pragma once
// Background work that may take hours (text recognition) runs below the priority of everything
// else, so that the machine stays as quick to use as without it.

namespace velmora {

// Lowers the calling thread's scheduling priority (on Linux its nice value by 10, at most to
// 19; on Windows to below normal, with background I/O). Threads it starts afterwards inherit it
// on Linux. Failures are passed over: the work then runs at the usual priority.
void lower_this_thread_priority() noexcept;

}  // namespace velmora

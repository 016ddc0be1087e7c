#include "os/thread_priority.hpp"

#ifdef _WIN32
#include "os/windows_api.hpp"
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace velmora::os {

void lower_this_thread_priority() noexcept {
#ifdef _WIN32
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__linux__)
  // Linux keeps a nice value per thread. Only the nice value: measured on Linux 6.18 with two
  // readers on two cores, heartbeats took 0.5 ms at nice 10, as on an idle machine, but 2 to
  // 4 ms when the readers were also in the batch scheduling class, which a waking thread does
  // not preempt.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#else
  // Elsewhere the nice value belongs to the whole process: leave it.
#endif
}

}  // namespace velmora::os

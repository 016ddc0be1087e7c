#include "common/thread_priority.hpp"

#ifdef _WIN32
#include "common/windows_api.hpp"
#else
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace velmora {

void lower_this_thread_priority() noexcept {
#ifdef _WIN32
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
#ifdef __linux__
  // Linux keeps a nice value and a scheduling class per thread: 0 names the calling thread.
  // SCHED_BATCH keeps the thread from preempting interactive ones when it wakes.
  sched_param param{};
  param.sched_priority = 0;
  sched_setscheduler(0, SCHED_BATCH, &param);
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#else
  // Elsewhere the nice value belongs to the whole process: leave it.
#endif
#endif
}

}  // namespace velmora

#include "common/thread_priority.hpp"

#ifdef _WIN32
#include "common/windows_api.hpp"
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

namespace velmora {

void lower_this_thread_priority() noexcept {
#ifdef _WIN32
  SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
  // On Linux a nice value belongs to one thread: the thread's id names it alone.
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, thread);
  if (now == -1 && errno != 0) return;
  setpriority(PRIO_PROCESS, thread, std::min(now + 10, 19));
#endif
}

}  // namespace velmora

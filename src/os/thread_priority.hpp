#pragma once
// Background work that may take every core (the indexer's readers) runs below the threads that
// answer the page, so that heartbeats and searches keep their usual latency while it goes.

namespace velmora::os {

// Lowers the calling thread's scheduling priority for the rest of its life: on Linux a nice
// value of 10, on Windows THREAD_PRIORITY_BELOW_NORMAL. Other threads keep theirs. A system that
// refuses the change leaves the thread as it was.
void lower_this_thread_priority() noexcept;

}  // namespace velmora::os

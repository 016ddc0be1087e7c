#pragma once
// A fixed number of slots for work that takes much memory, given out in the order in which they
// were asked for. Whoever waits longer than its deadline gives up its place in the line. Callers
// that come first (the page's requests) go ahead of every other caller in line, and some slots
// are kept for them: other callers never hold more than the rest at once.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace velmora::server {

class fifo_slots {
 public:
  // `count` slots, of which `kept_for_first` only callers that come first may take.
  explicit fifo_slots(std::size_t count, std::size_t kept_for_first = 0)
      : count_(count), others_bound_(count - std::min(kept_for_first, count)) {}
  fifo_slots(const fifo_slots&) = delete;
  fifo_slots& operator=(const fifo_slots&) = delete;

  // A slot, given back when its last holder drops it. The slots object must outlive it.
  class slot {
   public:
    slot(fifo_slots& owner, bool first) : owner_(owner), first_(first) {}
    ~slot() { owner_.give_back(first_); }
    slot(const slot&) = delete;
    slot& operator=(const slot&) = delete;

   private:
    fifo_slots& owner_;
    bool first_;
  };

  // Waits, behind every earlier caller still waiting (with `first`, behind the earlier ones
  // that came first only), until a slot is free to it or `deadline` has passed. Empty when no
  // slot came by then.
  std::shared_ptr<slot> take(std::chrono::steady_clock::time_point deadline, bool first = false);

  // Slots held now, the most ever held at once, and callers waiting now.
  std::size_t in_use() const;
  std::size_t peak_in_use() const;
  std::size_t waiting() const;

 private:
  struct waiter {
    bool granted = false;  // guarded by mutex_
  };
  // Whether a caller may take a free slot now. Caller holds mutex_.
  bool free_for(bool first) const;
  // Hands free slots to the callers in line who may have them. Caller holds mutex_.
  void hand_on();
  void give_back(bool first);

  const std::size_t count_;
  const std::size_t others_bound_;
  mutable std::mutex mutex_;
  std::condition_variable granted_;
  std::list<waiter*> first_line_;  // guarded by mutex_: callers that come first, in their order
  std::list<waiter*> line_;        // guarded by mutex_: the other waiting callers, first come first
  std::size_t in_use_ = 0;         // guarded by mutex_
  std::size_t others_in_use_ = 0;  // guarded by mutex_
  std::size_t peak_ = 0;           // guarded by mutex_
};

}  // namespace velmora::server

#pragma once
// A fixed number of slots for work that takes much memory, given out in the order in which they
// were asked for; heavier work takes several at once. Whoever waits longer than its deadline
// gives up its place in the line. Callers that come first (the page's requests) go ahead of
// every other caller in line, and some slots are kept for them: other callers never hold more
// than the rest at once.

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
      : total_(count), others_bound_(count - std::min(kept_for_first, count)) {}
  fifo_slots(const fifo_slots&) = delete;
  fifo_slots& operator=(const fifo_slots&) = delete;

  // Slots taken together, given back when their last holder drops them. The slots object must
  // outlive them.
  class slot {
   public:
    slot(fifo_slots& owner, std::size_t count, bool first)
        : owner_(owner), count_(count), first_(first) {}
    ~slot() { owner_.give_back(count_, first_); }
    slot(const slot&) = delete;
    slot& operator=(const slot&) = delete;

   private:
    fifo_slots& owner_;
    std::size_t count_;
    bool first_;
  };

  // Waits, behind every earlier caller still waiting (with `first`, behind the earlier ones
  // that came first only), until `count` slots (1 to all of them; for a caller that does not
  // come first, at most those not kept) are free to it or `deadline` has passed. Empty when they
  // did not come by then.
  std::shared_ptr<slot> take(std::chrono::steady_clock::time_point deadline, std::size_t count = 1,
                             bool first = false);

  // Slots held now, the most ever held at once, and callers waiting now.
  std::size_t in_use() const;
  std::size_t peak_in_use() const;
  std::size_t waiting() const;

 private:
  struct waiter {
    std::size_t count = 1;
    bool granted = false;  // guarded by mutex_
  };
  // Whether `count` slots are free to a caller now. Caller holds mutex_.
  bool free_for(std::size_t count, bool first) const;
  // Takes `count` slots for a caller. Caller holds mutex_.
  void hand_out(std::size_t count, bool first);
  // Grants the first callers in line as long as their slots are free to them, those that come
  // first before any other. Caller holds mutex_.
  void grant_waiting();
  void give_back(std::size_t count, bool first);

  const std::size_t total_;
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

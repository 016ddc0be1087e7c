#pragma once
// A fixed number of slots for work that takes much memory, given out in the order in which they
// were asked for; heavier work takes several at once. Whoever waits longer than its deadline
// gives up its place in the line.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace velmora::server {

class fifo_slots {
 public:
  explicit fifo_slots(std::size_t count) : total_(count), free_(count) {}
  fifo_slots(const fifo_slots&) = delete;
  fifo_slots& operator=(const fifo_slots&) = delete;

  // Slots taken together, given back when their last holder drops them. The slots object must
  // outlive them.
  class slot {
   public:
    slot(fifo_slots& owner, std::size_t count) : owner_(owner), count_(count) {}
    ~slot() { owner_.give_back(count_); }
    slot(const slot&) = delete;
    slot& operator=(const slot&) = delete;

   private:
    fifo_slots& owner_;
    std::size_t count_;
  };

  // Waits, behind every earlier caller still waiting, until `count` slots (1 to all of them)
  // are free or `deadline` has passed. Empty when they did not come by then.
  std::shared_ptr<slot> take(std::chrono::steady_clock::time_point deadline, std::size_t count = 1);

  // Slots held now, the most ever held at once, and callers waiting now.
  std::size_t in_use() const;
  std::size_t peak_in_use() const;
  std::size_t waiting() const;

 private:
  struct waiter {
    std::size_t count = 1;
    bool granted = false;  // guarded by mutex_
  };
  void give_back(std::size_t count);
  // Grants the first callers in line as long as their slots are free. Under mutex_.
  void grant_waiting();

  mutable std::mutex mutex_;
  std::condition_variable granted_;
  std::list<waiter*> line_;  // guarded by mutex_: the waiting callers, first come first
  const std::size_t total_;
  std::size_t free_;        // guarded by mutex_
  std::size_t in_use_ = 0;  // guarded by mutex_
  std::size_t peak_ = 0;    // guarded by mutex_
};

}  // namespace velmora::server

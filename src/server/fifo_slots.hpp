#pragma once
// A fixed number of slots for work that takes much memory, given out in the order in which they
// were asked for. Whoever waits longer than its deadline gives up its place in the line.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace velmora::server {

class fifo_slots {
 public:
  explicit fifo_slots(std::size_t count) : free_(count) {}
  fifo_slots(const fifo_slots&) = delete;
  fifo_slots& operator=(const fifo_slots&) = delete;

  // A slot, given back when its last holder drops it. The slots object must outlive it.
  class slot {
   public:
    explicit slot(fifo_slots& owner) : owner_(owner) {}
    ~slot() { owner_.give_back(); }
    slot(const slot&) = delete;
    slot& operator=(const slot&) = delete;

   private:
    fifo_slots& owner_;
  };

  // Waits, behind every earlier caller still waiting, until a slot is free or `deadline` has
  // passed. Empty when no slot came by then.
  std::shared_ptr<slot> take(std::chrono::steady_clock::time_point deadline);

  // Slots held now, the most ever held at once, and callers waiting now.
  std::size_t in_use() const;
  std::size_t peak_in_use() const;
  std::size_t waiting() const;

 private:
  struct waiter {
    bool granted = false;  // guarded by mutex_
  };
  void give_back();

  mutable std::mutex mutex_;
  std::condition_variable granted_;
  std::list<waiter*> line_;  // guarded by mutex_: the waiting callers, first come first
  std::size_t free_;         // guarded by mutex_
  std::size_t in_use_ = 0;   // guarded by mutex_
  std::size_t peak_ = 0;     // guarded by mutex_
};

}  // namespace velmora::server

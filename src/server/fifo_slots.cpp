#include "server/fifo_slots.hpp"

#include <algorithm>

namespace velmora::server {

std::shared_ptr<fifo_slots::slot> fifo_slots::take(std::chrono::steady_clock::time_point deadline,
                                                   std::size_t count) {
  count = std::clamp<std::size_t>(count, 1, total_);
  std::unique_lock lock(mutex_);
  if (line_.empty() && free_ >= count) {
    free_ -= count;
    in_use_ += count;
    peak_ = std::max(peak_, in_use_);
  } else {
    waiter me;
    me.count = count;
    const auto place = line_.insert(line_.end(), &me);
    // Slots granted by `grant_waiting`, which also took the waiter out of the line, stay
    // counted in use.
    if (!granted_.wait_until(lock, deadline, [&] { return me.granted; })) {
      line_.erase(place);
      // Those behind a caller that waited for more slots may fit now.
      grant_waiting();
      return nullptr;
    }
  }
  lock.unlock();
  try {
    return std::make_shared<slot>(*this, count);
  } catch (...) {
    give_back(count);
    throw;
  }
}

void fifo_slots::give_back(std::size_t count) {
  std::lock_guard lock(mutex_);
  free_ += count;
  in_use_ -= count;
  grant_waiting();
}

void fifo_slots::grant_waiting() {
  bool granted = false;
  while (!line_.empty() && line_.front()->count <= free_) {
    waiter* first = line_.front();
    line_.pop_front();
    free_ -= first->count;
    in_use_ += first->count;
    peak_ = std::max(peak_, in_use_);
    first->granted = true;
    granted = true;
  }
  if (granted) granted_.notify_all();
}

std::size_t fifo_slots::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

std::size_t fifo_slots::peak_in_use() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

std::size_t fifo_slots::waiting() const {
  std::lock_guard lock(mutex_);
  return line_.size();
}

}  // namespace velmora::server

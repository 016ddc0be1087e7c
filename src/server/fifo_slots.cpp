#include "server/fifo_slots.hpp"

#include <algorithm>

namespace velmora::server {

std::shared_ptr<fifo_slots::slot> fifo_slots::take(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (line_.empty() && free_ > 0) {
    --free_;
    ++in_use_;
    peak_ = std::max(peak_, in_use_);
  } else {
    waiter me;
    const auto place = line_.insert(line_.end(), &me);
    // A slot handed over by `give_back`, which also took the waiter out of the line, stays
    // counted in use.
    if (!granted_.wait_until(lock, deadline, [&] { return me.granted; })) {
      line_.erase(place);
      return nullptr;
    }
  }
  lock.unlock();
  try {
    return std::make_shared<slot>(*this);
  } catch (...) {
    give_back();
    throw;
  }
}

void fifo_slots::give_back() {
  std::lock_guard lock(mutex_);
  if (line_.empty()) {
    ++free_;
    --in_use_;
    return;
  }
  // Handed straight to the first in line: it stays in use.
  line_.front()->granted = true;
  line_.pop_front();
  granted_.notify_all();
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

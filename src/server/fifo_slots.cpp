#include "server/fifo_slots.hpp"

#include <algorithm>

namespace velmora::server {

bool fifo_slots::free_for(bool first) const {
  if (in_use_ >= count_) return false;
  return first || others_in_use_ < others_bound_;
}

std::shared_ptr<fifo_slots::slot> fifo_slots::take(std::chrono::steady_clock::time_point deadline,
                                                   bool first) {
  std::unique_lock lock(mutex_);
  std::list<waiter*>& line = first ? first_line_ : line_;
  // Nobody who was here before may be passed: a caller that comes first passes only the others.
  const bool ahead_waiting = first ? !first_line_.empty() : !first_line_.empty() || !line_.empty();
  if (!ahead_waiting && free_for(first)) {
    ++in_use_;
    if (!first) ++others_in_use_;
    peak_ = std::max(peak_, in_use_);
  } else {
    waiter me;
    const auto place = line.insert(line.end(), &me);
    // A slot handed over by `hand_on`, which also took the waiter out of the line, stays
    // counted in use.
    if (!granted_.wait_until(lock, deadline, [&] { return me.granted; })) {
      line.erase(place);
      return nullptr;
    }
  }
  lock.unlock();
  try {
    return std::make_shared<slot>(*this, first);
  } catch (...) {
    give_back(first);
    throw;
  }
}

void fifo_slots::hand_on() {
  bool granted = false;
  for (;;) {
    const bool to_first = !first_line_.empty();
    if (!to_first && line_.empty()) break;
    if (!free_for(to_first)) break;
    std::list<waiter*>& line = to_first ? first_line_ : line_;
    line.front()->granted = true;
    line.pop_front();
    ++in_use_;
    if (!to_first) ++others_in_use_;
    peak_ = std::max(peak_, in_use_);
    granted = true;
  }
  if (granted) granted_.notify_all();
}

void fifo_slots::give_back(bool first) {
  std::lock_guard lock(mutex_);
  --in_use_;
  if (!first) --others_in_use_;
  hand_on();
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
  return first_line_.size() + line_.size();
}

}  // namespace velmora::server

#include "server/fifo_slots.hpp"

#include <algorithm>

namespace velmora::server {

bool fifo_slots::free_for(std::size_t count, bool first) const {
  if (in_use_ + count > total_) return false;
  return first || others_in_use_ + count <= others_bound_;
}

void fifo_slots::hand_out(std::size_t count, bool first) {
  in_use_ += count;
  if (!first) others_in_use_ += count;
  peak_ = std::max(peak_, in_use_);
}

std::shared_ptr<fifo_slots::slot> fifo_slots::take(std::chrono::steady_clock::time_point deadline,
                                                   std::size_t count, bool first) {
  count =
      std::clamp<std::size_t>(count, 1, std::max<std::size_t>(first ? total_ : others_bound_, 1));
  std::unique_lock lock(mutex_);
  std::list<waiter*>& line = first ? first_line_ : line_;
  // Nobody who was here before may be passed: a caller that comes first passes only the others.
  const bool ahead_waiting = first ? !first_line_.empty() : !first_line_.empty() || !line_.empty();
  if (!ahead_waiting && free_for(count, first)) {
    hand_out(count, first);
  } else {
    waiter me;
    me.count = count;
    const auto place = line.insert(line.end(), &me);
    // Slots granted by `grant_waiting`, which also took the waiter out of the line, stay
    // counted in use.
    if (!granted_.wait_until(lock, deadline, [&] { return me.granted; })) {
      line.erase(place);
      // Those behind a caller that waited for more slots may fit now.
      grant_waiting();
      return nullptr;
    }
  }
  lock.unlock();
  try {
    return std::make_shared<slot>(*this, count, first);
  } catch (...) {
    give_back(count, first);
    throw;
  }
}

void fifo_slots::grant_waiting() {
  bool granted = false;
  for (;;) {
    const bool to_first = !first_line_.empty();
    std::list<waiter*>& line = to_first ? first_line_ : line_;
    if (line.empty() || !free_for(line.front()->count, to_first)) break;
    waiter* next = line.front();
    line.pop_front();
    hand_out(next->count, to_first);
    next->granted = true;
    granted = true;
  }
  if (granted) granted_.notify_all();
}

void fifo_slots::give_back(std::size_t count, bool first) {
  std::lock_guard lock(mutex_);
  in_use_ -= count;
  if (!first) others_in_use_ -= count;
  grant_waiting();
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

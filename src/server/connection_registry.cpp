/*
 * Bounds how many connections may wait and how many requests run at once in each lane. An entry
 * adds its connection to a shared list as a waiting one, begin_request moves it into a lane,
 * set_state returns it to waiting, and leave erases it. Opening or returning a connection may shut
 * down another waiting one to keep the bound. One mutex guards the list and the counters; the
 * private helpers expect it to be held already.
 */
#include "server/connection_registry.hpp"

#include "server/socket_stream.hpp"

namespace velmora::server {

connection_registry::entry::entry(connection_registry& registry, socket_t sock)
    : registry_(registry) {
  std::lock_guard lock(registry.mutex_);
  // Once stopping, the entry stays unadmitted, and its other methods do nothing.
  if (registry.stopping_) return;
  // Room is made before the insert, so the newcomer cannot be picked as its own victim.
  registry.make_room(1);
  record_ = registry.records_.insert(
      registry.records_.end(), record{sock, state::reading, std::chrono::steady_clock::now()});
  ++registry.waiting_;
  admitted_ = true;
}

void connection_registry::entry::leave() {
  if (!admitted_ || left_) return;
  left_ = true;
  std::lock_guard lock(registry_.mutex_);
  // Each record is counted in one place at most: its lane while busy, else waiting_, unless
  // make_room has already subtracted it.
  if (record_->now == state::busy) {
    --registry_.busy_in(record_->in);
  } else if (!record_->closed_for_room) {
    --registry_.waiting_;
  }
  registry_.records_.erase(record_);
}

void connection_registry::entry::set_state(state s) {
  if (!admitted_ || left_ || s == state::busy) return;
  std::lock_guard lock(registry_.mutex_);
  record& r = *record_;
  if (r.now == state::busy) {
    --registry_.busy_in(r.in);
    r.in = lane::none;
    if (!r.closed_for_room) {
      // Back among the waiting: it may take a place of the bound that a newcomer took meanwhile.
      registry_.make_room(1);
      // The record still reads as busy during make_room, so room_maker passes over it.
      ++registry_.waiting_;
    }
  }
  r.now = s;
  r.since = std::chrono::steady_clock::now();
  // A connection that waits while the server stops is ended at once.
  if (registry_.stopping_) shutdown_connection(r.sock);
}

connection_registry::lane connection_registry::entry::begin_request(bool from_page,
                                                                    bool heartbeat) {
  if (!admitted_ || left_) return lane::none;
  std::lock_guard lock(registry_.mutex_);
  record& r = *record_;
  if (r.now == state::busy) return r.in;
  lane chosen = lane::none;
  // The heartbeat lane comes last, so a heartbeat takes it only when the lanes before it are full.
  // With all full, the result is none and the connection stays waiting.
  for (const lane l : {lane::page, lane::general, lane::heartbeat}) {
    if (l == lane::page && !from_page) continue;
    if (l == lane::heartbeat && !heartbeat) continue;
    if (registry_.busy_in(l) < registry_.bound_of(l)) {
      chosen = l;
      break;
    }
  }
  if (chosen == lane::none) return chosen;
  ++registry_.busy_in(chosen);
  // A connection closed for room while its head came is no longer counted among the waiting.
  if (!r.closed_for_room) --registry_.waiting_;
  r.now = state::busy;
  r.in = chosen;
  r.since = std::chrono::steady_clock::now();
  return chosen;
}

void connection_registry::entry::mark_page() {
  if (!admitted_ || left_) return;
  std::lock_guard lock(registry_.mutex_);
  record_->page = true;
}

void connection_registry::make_room(std::size_t room) {
  while (waiting_ + room > bounds_.waiting) {
    const auto victim = room_maker();
    if (victim == records_.end()) return;
    shutdown_connection(victim->sock);
    // The record stays listed until its entry leaves; the flag keeps it from being chosen or
    // subtracted twice.
    victim->closed_for_room = true;
    --waiting_;
  }
}

std::list<connection_registry::record>::iterator connection_registry::room_maker() {
  // Lower ranks go first: another client's idle connection, then another client's connection
  // still receiving a head, then the page's idle, then the page's reading ones.
  const auto rank = [](const record& r) {
    return (r.page ? 2 : 0) + (r.now == state::reading ? 1 : 0);
  };
  auto best = records_.end();
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    if (it->closed_for_room || it->now == state::busy) continue;
    // Within a rank the longest unchanged goes: of two idle for 10 s and 4 s, the first.
    const bool better = best == records_.end() || rank(*it) < rank(*best) ||
                        (rank(*it) == rank(*best) && it->since < best->since);
    if (better) best = it;
  }
  return best;
}

std::size_t& connection_registry::busy_in(lane l) {
  switch (l) {
    case lane::page:
      return page_busy_;
    case lane::general:
      return general_busy_;
    default:
      return heartbeat_busy_;
  }
}

std::size_t connection_registry::bound_of(lane l) const {
  switch (l) {
    case lane::page:
      return bounds_.page;
    case lane::general:
      return bounds_.general;
    case lane::heartbeat:
      return bounds_.heartbeats;
    default:
      return 0;
  }
}

void connection_registry::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (const record& r : records_) {
    // Busy connections finish their request; set_state shuts them down afterwards.
    if (r.now != state::busy) shutdown_connection(r.sock);
  }
}

bool connection_registry::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

std::size_t connection_registry::waiting_count() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::size_t connection_registry::lane_count(lane l) const {
  std::lock_guard lock(mutex_);
  switch (l) {
    case lane::page:
      return page_busy_;
    case lane::general:
      return general_busy_;
    case lane::heartbeat:
      return heartbeat_busy_;
    default:
      return 0;
  }
}

}  // namespace velmora::server

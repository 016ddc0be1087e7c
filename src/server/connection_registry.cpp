/*
 * Admits each new connection under one mutex as served, in reserve or refused, and keeps a record
 * of it until its entry leaves. Making an entry may shut down a waiting connection, set_state
 * keeps the state and time by which room_maker chooses, and stop shuts down those that wait. The
 * two counts change in step with the records, so they are read and written only with mutex_ held.
 */
#include "server/connection_registry.hpp"

#include "server/socket_stream.hpp"

namespace velmora::server {

connection_registry::entry::entry(connection_registry& registry, socket_t sock)
    : registry_(registry), admitted_(admission::refused) {
  std::lock_guard lock(registry.mutex_);
  if (registry.stopping_) return;
  record fresh{sock, state::idle, std::chrono::steady_clock::now()};
  if (registry.served_ >= registry.bound_) {
    const auto victim = registry.room_maker();
    if (victim != registry.records_.end()) {
      shutdown_connection(victim->sock);
      victim->closed_for_room = true;
      // The victim's place is given up here, though its record stays until its own entry leaves:
      // with a bound of 2, served_ goes from 2 to 1 and back to 2 for the newcomer, while records_
      // holds 3.
      --registry.served_;
    }
  }
  if (registry.served_ < registry.bound_) {
    ++registry.served_;
    admitted_ = admission::served;
  } else if (registry.in_reserve_ < registry.reserve_) {
    ++registry.in_reserve_;
    fresh.in_reserve = true;
    admitted_ = admission::reserve;
  } else {
    return;
  }
  record_ = registry.records_.insert(registry.records_.end(), fresh);
}

void connection_registry::entry::leave() {
  // A refused entry has no record, so it must turn back before record_ is used.
  if (admitted_ == admission::refused || left_) return;
  left_ = true;
  std::lock_guard lock(registry_.mutex_);
  if (record_->in_reserve) {
    --registry_.in_reserve_;
  } else if (!record_->closed_for_room) {
    // A connection closed for room was counted down at that moment; counting it down again would
    // let in more than the bound.
    --registry_.served_;
  }
  registry_.records_.erase(record_);
}

void connection_registry::entry::set_state(state s) {
  if (admitted_ == admission::refused || left_) return;
  std::lock_guard lock(registry_.mutex_);
  record_->now = s;
  record_->since = std::chrono::steady_clock::now();
  // A connection that waits while the server stops is ended at once.
  if (registry_.stopping_ && s != state::busy) shutdown_connection(record_->sock);
}

std::list<connection_registry::record>::iterator connection_registry::room_maker() {
  auto best = records_.end();
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    if (it->in_reserve || it->closed_for_room || it->now == state::busy) continue;
    const bool better = best == records_.end() ||
                        (it->now == state::idle && best->now == state::reading) ||
                        (it->now == best->now && it->since < best->since);
    if (better) best = it;
  }
  return best;
}

void connection_registry::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (const record& r : records_) {
    if (r.now != state::busy) shutdown_connection(r.sock);
  }
}

bool connection_registry::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

std::size_t connection_registry::served_count() const {
  std::lock_guard lock(mutex_);
  return served_;
}

std::size_t connection_registry::reserve_count() const {
  std::lock_guard lock(mutex_);
  return in_reserve_;
}

}  // namespace velmora::server

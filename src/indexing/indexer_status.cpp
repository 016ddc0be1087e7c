/*
 * Keeps the indexer's run record and the reset mark behind one mutex. begin_run and begin_reset
 * each test both the run and the reset before setting their own mark under the lock, so the two
 * cannot overlap. Changes that can let a waiter go on notify changed_; progress updates do not.
 */
#include "indexing/indexer_status.hpp"

namespace velmora::indexing {

bool indexer_status::begin_run() {
  std::lock_guard lock(mutex_);
  if (record_.is_indexing || resetting_) return false;
  record_.is_indexing = true;
  record_.processed = 0;
  record_.done = false;
  record_.stop_flag = false;
  // Clearing stop_flag can release a reader in wait_while_stop_requested.
  changed_.notify_all();
  return true;
}

void indexer_status::set_total_files(int total) {
  std::lock_guard lock(mutex_);
  record_.total_files = total;
}

void indexer_status::end_empty_run() {
  std::lock_guard lock(mutex_);
  record_.is_indexing = false;
  record_.done = true;
  changed_.notify_all();
}

void indexer_status::set_current(const std::string& filename) {
  std::lock_guard lock(mutex_);
  record_.current = filename;
}

void indexer_status::set_processed(int processed) {
  std::lock_guard lock(mutex_);
  record_.processed = processed;
}

void indexer_status::end_run() {
  std::lock_guard lock(mutex_);
  record_.done = true;
  record_.is_indexing = false;
  record_.current.clear();
  changed_.notify_all();
}

void indexer_status::request_stop() {
  std::lock_guard lock(mutex_);
  // No notify: raising the flag satisfies no waiter's condition.
  record_.stop_flag = true;
}

void indexer_status::withdraw_stop() {
  std::lock_guard lock(mutex_);
  record_.stop_flag = false;
  changed_.notify_all();
}

bool indexer_status::stop_requested() const {
  std::lock_guard lock(mutex_);
  return record_.stop_flag;
}

bool indexer_status::wait_while_stop_requested(std::stop_token give_up) const {
  std::unique_lock lock(mutex_);
  // Wakes when `give_up` is requested, too: the token's callback notifies.
  return changed_.wait(lock, give_up, [this] { return !record_.stop_flag; });
}

void indexer_status::begin_reset() {
  // The wait releases the mutex, so the run can still report progress and end. This raises no stop
  // itself; without a request_stop the run goes its full length.
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !record_.is_indexing && !resetting_; });
  resetting_ = true;
}

void indexer_status::end_reset() {
  std::lock_guard lock(mutex_);
  resetting_ = false;
  changed_.notify_all();
}

indexer_snapshot indexer_status::snapshot() const {
  std::lock_guard lock(mutex_);
  return record_;
}

}  // namespace velmora::indexing

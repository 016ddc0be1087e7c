/*
 * Guards one record and the reset mark with a single mutex, so each call is atomic but a pair of
 * calls is not. A run and a reset shut each other out: begin_run and try_begin_reset test the same
 * two marks, and the matching end call must follow on every path, or later attempts keep failing.
 */
#include "indexing/indexer_status.hpp"

namespace velmora::indexing {

bool indexer_status::begin_run() {
  std::lock_guard lock(mutex_);
  if (record_.is_indexing || resetting_) return false;
  record_.is_indexing = true;
  // The total is left alone, so until set_total_files a snapshot shows 0 processed beside the
  // previous run's total.
  record_.processed = 0;
  record_.done = false;
  record_.stop_flag = false;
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
}

void indexer_status::request_stop() {
  std::lock_guard lock(mutex_);
  record_.stop_flag = true;
}

void indexer_status::withdraw_stop() {
  std::lock_guard lock(mutex_);
  record_.stop_flag = false;
}

bool indexer_status::stop_requested() const {
  std::lock_guard lock(mutex_);
  return record_.stop_flag;
}

bool indexer_status::try_begin_reset() {
  std::lock_guard lock(mutex_);
  // Returns at once instead of waiting, so a caller that must have the reset polls, as clear_index
  // does.
  if (record_.is_indexing || resetting_) return false;
  resetting_ = true;
  return true;
}

void indexer_status::end_reset() {
  std::lock_guard lock(mutex_);
  resetting_ = false;
}

indexer_snapshot indexer_status::snapshot() const {
  std::lock_guard lock(mutex_);
  // The copy is complete before the lock is released, so its fields belong together.
  return record_;
}

}  // namespace velmora::indexing

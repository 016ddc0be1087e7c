/*
 * Keeps the record of a recognition pass under one mutex. Working time is summed in stretches:
 * begin_pass opens one at work_since_, a wait for the indexer closes it, and the end of the wait
 * opens the next. A snapshot adds the stretch still open to its copy only.
 */
#include "ocr/ocr_status.hpp"

namespace velmora::ocr {

// Elapsed working time over the pages of all workers together: 60 s and 30 pages give 2.0, however
// many workers shared them.
std::optional<double> ocr_snapshot::seconds_per_page() const {
  if (pages_this_pass <= 0) return std::nullopt;
  return working_seconds / static_cast<double>(pages_this_pass);
}

bool ocr_status::begin_pass() {
  std::lock_guard lock(mutex_);
  if (record_.running) return false;
  stop_.store(false, std::memory_order_relaxed);
  record_ = ocr_snapshot{};
  record_.running = true;
  work_since_ = clock::now();
  return true;
}

void ocr_status::end_pass(const std::string& error) {
  std::lock_guard lock(mutex_);
  // During a wait the last stretch is already counted; counting here would add the wait itself.
  if (record_.running && !record_.waiting_for_indexing) count_work_locked(clock::now());
  record_.running = false;
  record_.waiting_for_indexing = false;
  record_.current.clear();
  record_.last_error = error;
}

void ocr_status::request_stop() {
  std::lock_guard lock(mutex_);
  stop_.store(true, std::memory_order_relaxed);
  record_.stop_requested = true;
}

void ocr_status::withdraw_stop() {
  std::lock_guard lock(mutex_);
  stop_.store(false, std::memory_order_relaxed);
  record_.stop_requested = false;
}

void ocr_status::set_waiting_for_indexing(bool waiting) {
  std::lock_guard lock(mutex_);
  // The pass repeats this call each round. Without the return, a repeated true would count waiting
  // as work, and a repeated false would restart the stretch and lose its time.
  if (waiting == record_.waiting_for_indexing) return;
  const auto now = clock::now();
  if (waiting) count_work_locked(now);
  else work_since_ = now;
  record_.waiting_for_indexing = waiting;
}

void ocr_status::set_current(const std::string& filename) {
  std::lock_guard lock(mutex_);
  record_.current = filename;
}

void ocr_status::set_workers(int workers) {
  std::lock_guard lock(mutex_);
  record_.workers = workers;
}

void ocr_status::page_finished() {
  std::lock_guard lock(mutex_);
  ++record_.pages_this_pass;
}

ocr_snapshot ocr_status::snapshot() const {
  std::lock_guard lock(mutex_);
  ocr_snapshot copy = record_;
  copy.stop_requested = stop_.load(std::memory_order_relaxed);
  if (copy.running && !copy.waiting_for_indexing)
    copy.working_seconds += std::chrono::duration<double>(clock::now() - work_since_).count();
  return copy;
}

// The caller must hold mutex_. Moving work_since_ to now keeps a stretch from being counted twice.
void ocr_status::count_work_locked(clock::time_point now) {
  record_.working_seconds += std::chrono::duration<double>(now - work_since_).count();
  work_since_ = now;
}

}  // namespace velmora::ocr

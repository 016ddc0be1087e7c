#include "ocr/ocr_pass.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "db/database.hpp"
#include "memory/process_memory.hpp"
#include "messages/message_line.hpp"
#include "os/path_text.hpp"
#include "os/thread_priority.hpp"

namespace velmora::ocr {

namespace {

using indexing::page_recognition;
using indexing::scan_state;
using indexing::waiting_page;

using namespace std::chrono_literals;

// How long the writer lets results gather before a transaction: a few pages per commit, and a
// page's text searchable within about a second of its recognition.
constexpr auto store_interval = 500ms;
// How often the writer looks at the stop request and the indexer while it waits.
constexpr auto poll_interval = 200ms;
// Pages asked of the database at once, per worker.
constexpr int pages_per_fetch = 4;

// The pages handed to the workers and the results they give back, between the writer thread
// and the workers.
struct work_queue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<waiting_page> pages;         // guarded by mutex
  std::vector<page_recognition> results;  // guarded by mutex
  int busy = 0;                           // guarded by mutex: workers holding a page
  int alive = 0;                          // guarded by mutex: workers with a working engine
  bool closing = false;                   // guarded by mutex
  std::string engine_failure;             // guarded by mutex
};

void skipped(const waiting_page& page, std::string_view why) {
  messages::print_message_line(
      "Skipped recognising " + page.filename + ", page " + std::to_string(page.page_number) + ": ",
      why);
}

page_recognition failed(const waiting_page& page, std::string_view why) {
  skipped(page, why);
  return {page, scan_state::failed, {}};
}

// One worker's open document, kept while its pages follow one another.
class open_document {
 public:
  explicit open_document(const pdf::limits& limits) : limits_(limits) {}

  // The document of `page`'s file; throws pdf::error when it cannot be read.
  const pdf::document& of(const waiting_page& page) {
    if (file_id_ != page.file_id) {
      doc_.reset();
      ctx_.reset();
      file_id_ = page.file_id;
      failure_.clear();
      try {
        // A context of its own per document, as reading has: its memory cap counts this
        // document alone.
        ctx_ = std::make_unique<pdf::context>(limits_);
        doc_.emplace(ctx_->open_pdf(os::path_from_utf8(page.path)));
        if (doc_->needs_password()) throw pdf::error("the document needs a password");
      } catch (const std::exception& e) {
        doc_.reset();
        failure_ = e.what();
      }
    }
    if (!doc_) throw pdf::error(failure_);
    return *doc_;
  }

 private:
  pdf::limits limits_;
  std::int64_t file_id_ = -1;
  std::unique_ptr<pdf::context> ctx_;
  std::optional<pdf::document> doc_;  // dropped before its context
  std::string failure_;
};

void run_worker(work_queue& queue, ocr_status& status, const ocr_options& options) {
  os::lower_this_thread_priority();
  std::unique_ptr<text_recogniser> recogniser;
  try {
    recogniser = std::make_unique<text_recogniser>(options.languages);
  } catch (const std::exception& e) {
    std::lock_guard lock(queue.mutex);
    --queue.alive;
    queue.engine_failure = e.what();
    queue.changed.notify_all();
    return;
  }
  open_document documents(options.document_limits);
  for (;;) {
    waiting_page page;
    {
      std::unique_lock lock(queue.mutex);
      queue.changed.wait(lock, [&] { return queue.closing || !queue.pages.empty(); });
      if (queue.pages.empty()) return;
      page = std::move(queue.pages.front());
      queue.pages.pop_front();
      ++queue.busy;
    }
    std::optional<page_recognition> result;
    if (!status.stop_requested()) {
      status.set_current(page.filename);
      if (options.before_page) options.before_page(page);
      try {
        const pdf::page loaded = documents.of(page).load_page(page.page_number - 1);
        result = recognise_page(page, loaded, *recogniser, status.stop_flag(),
                                options.dots_per_inch, options.document_limits.max_page_seconds);
      } catch (const std::exception& e) {
        result = failed(page, e.what());
      }
    }
    if (result) status.page_finished();
    {
      std::lock_guard lock(queue.mutex);
      --queue.busy;
      if (result) queue.results.push_back(std::move(*result));
    }
    queue.changed.notify_all();
  }
}

// Stores what the workers gave back. A failed write keeps the results for the next try, and
// tells why once per failing stretch.
class result_writer {
 public:
  explicit result_writer(const std::filesystem::path& db_path) : conn_(db_path) {}

  db::connection& connection() { return conn_; }

  void add(std::vector<page_recognition>&& results) {
    for (auto& r : results) pending_.push_back(std::move(r));
  }

  void store() {
    if (pending_.empty()) return;
    try {
      indexing::store_recognitions(conn_, pending_);
      pending_.clear();
      failing_ = false;
    } catch (const std::exception& e) {
      if (!failing_) messages::print_message_line("OCR Error: ", e.what());
      failing_ = true;
    }
  }

 private:
  db::connection conn_;
  std::vector<page_recognition> pending_;
  bool failing_ = false;
};

void run_pass(const std::filesystem::path& db_path, ocr_status& status,
              const ocr_options& options) {
  result_writer writer(db_path);
  work_queue queue;
  std::vector<std::thread> workers;
  const int worker_count = std::max(1, options.workers);
  // Joined on every way out: the workers use the queue, which lives in this frame. The pages
  // not yet begun are given up; the engines at work see the stop flag when one was asked.
  struct joiner {
    work_queue& queue;
    std::vector<std::thread>& workers;
    void close_and_join() {
      {
        std::lock_guard lock(queue.mutex);
        queue.closing = true;
        queue.pages.clear();
      }
      queue.changed.notify_all();
      for (auto& t : workers) t.join();
      workers.clear();
    }
    ~joiner() { close_and_join(); }
  } join_workers{queue, workers};
  for (int i = 0; i < worker_count; ++i) {
    {
      std::lock_guard lock(queue.mutex);
      ++queue.alive;
    }
    try {
      workers.emplace_back(run_worker, std::ref(queue), std::ref(status), std::cref(options));
    } catch (...) {
      std::lock_guard lock(queue.mutex);
      --queue.alive;
      if (workers.empty()) throw;
      break;
    }
  }

  status.set_workers(static_cast<int>(workers.size()));
  std::int64_t after_file = 0;
  int after_page = 0;
  bool exhausted = false;
  auto last_store = std::chrono::steady_clock::now();
  for (;;) {
    if (status.stop_requested()) break;
    const bool indexing = options.indexing_running && options.indexing_running();
    status.set_waiting_for_indexing(indexing);
    bool want_pages = false;
    {
      std::lock_guard lock(queue.mutex);
      if (queue.alive == 0) throw error(queue.engine_failure);
      want_pages =
          !indexing && !exhausted && queue.pages.size() < static_cast<std::size_t>(worker_count);
    }
    if (want_pages) {
      auto fetched = indexing::waiting_pages_after(writer.connection(), after_file, after_page,
                                                   worker_count * pages_per_fetch);
      if (fetched.empty()) {
        exhausted = true;
      } else {
        after_file = fetched.back().file_id;
        after_page = fetched.back().page_number;
        {
          std::lock_guard lock(queue.mutex);
          for (auto& p : fetched) queue.pages.push_back(std::move(p));
        }
        queue.changed.notify_all();
      }
    }
    bool finished = false;
    std::vector<page_recognition> results;
    {
      std::unique_lock lock(queue.mutex);
      queue.changed.wait_for(lock, poll_interval);
      results.swap(queue.results);
      finished = exhausted && queue.pages.empty() && queue.busy == 0;
    }
    writer.add(std::move(results));
    const auto now = std::chrono::steady_clock::now();
    if (finished || now - last_store >= store_interval) {
      writer.store();
      last_store = now;
    }
    if (finished) break;
  }
  join_workers.close_and_join();
  writer.add(std::move(queue.results));
  writer.store();
}

}  // namespace

int default_worker_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

double recognition_resolution(const pdf::rect& bounds, double wanted) {
  const double width = std::max(0.0, static_cast<double>(bounds.x1 - bounds.x0)) / 72.0;
  const double height = std::max(0.0, static_cast<double>(bounds.y1 - bounds.y0)) / 72.0;
  const double pixels = width * wanted * height * wanted;
  if (pixels <= max_recognition_pixels) return wanted;
  return wanted * std::sqrt(max_recognition_pixels / pixels);
}

std::optional<page_recognition> recognise_page(const waiting_page& waiting, const pdf::page& page,
                                               text_recogniser& recogniser,
                                               const std::atomic<bool>& stop, double dots_per_inch,
                                               double max_seconds) {
  try {
    if (!indexing::looks_scanned(page.measure_images()))
      return page_recognition{waiting, scan_state::not_a_scan, {}};
    const pdf::grey_image image =
        page.render_grey(recognition_resolution(page.bounds(), dots_per_inch));
    recognition read = recogniser.recognise(image, stop, max_seconds);
    switch (read.result) {
      case recognition::outcome::stopped:
        return std::nullopt;
      case recognition::outcome::timed_out: {
        std::ostringstream why;
        why << "text recognition ran longer than " << max_seconds << " s";
        return failed(waiting, why.str());
      }
      case recognition::outcome::recognised:
        break;
    }
    return page_recognition{waiting, scan_state::recognised, std::move(read.words)};
  } catch (const std::exception& e) {
    if (stop.load(std::memory_order_relaxed)) return std::nullopt;
    return failed(waiting, e.what());
  }
}

std::optional<double> ocr_progress::seconds_left() const {
  const std::optional<double> per_page = pass.seconds_per_page();
  if (!pass.running || !per_page) return std::nullopt;
  return *per_page * static_cast<double>(pages.waiting);
}

ocr_progress read_ocr_progress(const std::filesystem::path& db_path, const ocr_status& status) {
  ocr_progress progress;
  progress.pass = status.snapshot();
  db::connection conn(db_path);
  progress.pages = indexing::count_scanned_pages(conn);
  return progress;
}

bool start_ocr_pass(const std::filesystem::path& db_path, ocr_status& status,
                    const ocr_options& options) {
  if (!status.begin_pass()) return false;
  try {
    // Detached: the pass never holds the process open, and ends with it.
    std::thread([db_path, &status, options] { run_ocr_pass(db_path, status, options); }).detach();
  } catch (...) {
    status.end_pass();
    throw;
  }
  return true;
}

void run_ocr_pass(const std::filesystem::path& db_path, ocr_status& status,
                  const ocr_options& options) noexcept {
  std::string failure;
  try {
    os::lower_this_thread_priority();
    run_pass(db_path, status, options);
  } catch (const std::exception& e) {
    failure = e.what();
    messages::print_message_line("OCR Error: ", failure);
  } catch (...) {
    failure = "unknown failure";
    messages::print_message_line("OCR Error: ", failure);
  }
  // The workers and their engines have ended: what they held goes back before the pass shows
  // as ended.
  memory::give_back();
  status.end_pass(failure);
}

}  // namespace velmora::ocr

#pragma once
// What the parts of the MuPDF layer share: the casts of its opaque handles, the context's
// allocation record with its page watchdog, and the one place where MuPDF's caught failure
// becomes a pdf::error. Internal to pdf/: the only header besides used_resources.hpp that
// includes MuPDF's.
//
// The fz_try blocks of the layer each live in a small function whose locals are plain C values;
// it reports failure by its result, and the caller reads the message and throws. Nothing leaves
// an fz_try by return, break or throw.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "pdf/mupdf.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace velmora::pdf {

inline fz_context* as_ctx(void* p) { return static_cast<fz_context*>(p); }
inline pdf_document* as_doc(void* p) { return static_cast<pdf_document*>(p); }
inline pdf_page* as_page(void* p) { return static_cast<pdf_page*>(p); }

// ---------------------------------------------------------------------------------------------
// Allocation accounting and the page watchdog.
//
// Every block carries a header with its size in front of it, so that `free` and `realloc` know
// how much leaves the count. A request that would take the live total past `max_memory` gets
// NULL: MuPDF then empties its store and retries, and throws when that does not help.
//
// The watchdog is a thread of the context that sleeps until the armed page's deadline. When it
// passes it sets the page's cookie to abort (the interpreter tests it between operators) and
// marks the context as timed out, after which every allocation fails too, so that work which does
// not look at the cookie (Type3 glyph procedures) also ends quickly.

struct context::allocator_state {
  std::size_t max_memory = 0;
  std::atomic<std::size_t> live{0};
  std::atomic<std::size_t> peak{0};
  // Set when an allocation was refused for the cap (until the next `clear_limit_marks`).
  std::atomic<bool> refused{false};
  // Set by the watchdog when the armed page ran past its deadline.
  std::atomic<bool> timed_out{false};

  // The watchdog; started on the first page extraction.
  std::mutex mutex;
  std::condition_variable wake;
  bool armed = false;                              // guarded by mutex
  bool quitting = false;                           // guarded by mutex
  std::chrono::steady_clock::time_point deadline;  // guarded by mutex
  fz_cookie* cookie = nullptr;                     // guarded by mutex
  std::thread watchdog;

  void clear_limit_marks() {
    refused.store(false, std::memory_order_relaxed);
    timed_out.store(false, std::memory_order_relaxed);
  }

  void run_watchdog() {
    std::unique_lock lock(mutex);
    while (!quitting) {
      if (!armed) {
        wake.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        // The cookie is MuPDF's means of stopping a page from another thread.
        __atomic_store_n(&cookie->abort, 1, __ATOMIC_RELAXED);
        timed_out.store(true, std::memory_order_relaxed);
        armed = false;
        continue;
      }
      wake.wait_until(lock, deadline);
    }
  }

  void arm(fz_cookie* c, double seconds) {
    std::lock_guard lock(mutex);
    if (!watchdog.joinable()) watchdog = std::thread([this] { run_watchdog(); });
    cookie = c;
    deadline = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
    armed = true;
    wake.notify_one();
  }

  void disarm() {
    std::lock_guard lock(mutex);
    armed = false;
    cookie = nullptr;
  }

  void stop_watchdog() {
    {
      std::lock_guard lock(mutex);
      quitting = true;
      wake.notify_one();
    }
    if (watchdog.joinable()) watchdog.join();
  }
};

// Throws the error MuPDF just caught on this context, or the limit that caused it; `work` names
// what ran past the time limit.
[[noreturn]] void throw_caught(context& c, const char* work = "page text extraction");

}  // namespace velmora::pdf

#pragma once
// The text recognition pass: a background pass over the scanned pages that wait (see
// indexing/scanned_pages.hpp), apart from the indexer's runs and after them. Worker threads, fewer
// than the cores and at a lower priority, each with a recognition engine of its own, draw a page
// with MuPDF and recognise it; one thread writes the results, a few pages per transaction, so
// that a page's text is searchable soon after it is read. A stopped pass, or one cut off by the
// end of the process, leaves the pages it has not stored waiting, and the next pass goes on
// with them.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "indexing/scanned_pages.hpp"
#include "memory/memory_budget.hpp"
#include "ocr/ocr_status.hpp"
#include "ocr/text_recogniser.hpp"
#include "pdf/mupdf.hpp"

namespace velmora::ocr {

// The resolution at which a page is drawn for recognition. Tesseract's models read body text
// well from 200 to 300 dots per inch; at 300, large type (a heading) is already misread.
constexpr double recognition_dots_per_inch = 250;
// Pages larger than this many pixels at that resolution (past A2) are drawn coarser, which bounds
// the engine's memory, a few times the image's size.
constexpr double max_recognition_pixels = 40e6;

// The number of workers for this machine: half its cores, at least one and at most four.
int default_worker_count();

struct ocr_options {
  std::vector<std::string> languages{"heb", "eng"};
  int workers = default_worker_count();
  double dots_per_inch = recognition_dots_per_inch;
  // The memory cap and page time limit, as reading documents has them, with the store of the
  // memory budget (memory/memory_budget.hpp).
  pdf::limits document_limits = {.store_size = memory::ocr_store_bytes};
  // The pass waits while this says that the indexer is running. Empty: never waits.
  std::function<bool()> indexing_running;
  // Called on a worker before each page, for tests that need to act at a given point.
  std::function<void(const indexing::waiting_page&)> before_page;
};

// The resolution for drawing a page of `bounds` (page units): `wanted`, or less for a page that
// would need more than max_recognition_pixels.
double recognition_resolution(const pdf::rect& bounds, double wanted);

// Reads one page for the pass: a page that turns out not to be a scan is passed over, a scan is
// drawn and recognised. Nothing when `stop` cut it short. A failure of MuPDF or of the engine,
// and a page past its time, give the state failed. Never throws for the page's own faults.
std::optional<indexing::page_recognition> recognise_page(const indexing::waiting_page& waiting,
                                                         const pdf::page& page,
                                                         text_recogniser& recogniser,
                                                         const std::atomic<bool>& stop,
                                                         double dots_per_inch, double max_seconds);

// What the page shows of text recognition: the record of the pass and the scanned pages of the
// library by state, which last from one run of the program to the next.
struct ocr_progress {
  ocr_snapshot pass;
  indexing::scan_counts pages;
  // While a pass runs and has measured its speed: the seconds the waiting pages will take.
  std::optional<double> seconds_left() const;
};

// Reads the counts with a connection of its own. Throws db::db_error.
ocr_progress read_ocr_progress(const std::filesystem::path& db_path, const ocr_status& status);

// Starts a pass on a background thread unless one is going (test and mark in one holding).
// Returns false when one was going.
bool start_ocr_pass(const std::filesystem::path& db_path, ocr_status& status,
                    const ocr_options& options);

// The body of a pass, on the calling thread; the caller has marked it (begin_pass). Ends it
// (end_pass) whatever happens. Never throws: a failure prints "OCR Error: {e}" and ends the
// pass, with the pages not stored still waiting.
void run_ocr_pass(const std::filesystem::path& db_path, ocr_status& status,
                  const ocr_options& options) noexcept;

}  // namespace velmora::ocr

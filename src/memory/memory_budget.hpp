#pragma once
// The memory budget of the process: what each kind of work may hold at once, in one place, so
// that the sum is known before any of it runs. bench/memory prints the budget beside what the
// process measurably took; the users below take their figures from here.
//
// Measured over a real library of 4,131 documentation PDFs (87,000 pages) with 8 readers: the
// MuPDF store of each reader at 64, 16, 8 and 4 MiB gave a peak of 520, 442, 405 and 394 MB at
// the same speed (9,100-9,300 pages/s): text extraction reads each page once, and a store beyond
// a document's fonts buys nothing.

#include <cstddef>
#include <string>
#include <vector>

namespace velmora::memory {

constexpr std::size_t mib = std::size_t{1} << 20;

// Each indexing reader's MuPDF resource store.
constexpr std::size_t reader_store_bytes = 8 * mib;
// Page text that each reader may hold ahead of the writer (page_indexer.hpp).
constexpr std::size_t read_ahead_bytes_per_reader = 4 * mib;
// A reader's own working memory for one page of an ordinary document (its structured text, the
// document's objects): the most seen on the real library above, rounded up. A hostile page is
// stopped by the per-document cap instead (pdf::limits::max_memory).
constexpr std::size_t reader_working_bytes = 24 * mib;
// The writer: SQLite's page cache of its connection (2 MB by default) and FTS5's terms pending
// before they are written out (1 MB by default), with the batch being gathered.
constexpr std::size_t writer_bytes = 32 * mib;
// Each recognition worker: Tesseract's engine with Hebrew and English, a page drawn at 200 dpi
// in grey and its MuPDF context.
constexpr std::size_t ocr_store_bytes = 8 * mib;
constexpr std::size_t ocr_worker_bytes = 96 * mib;
// Document rewrites ("/pdf" with a phrase, "/preview_page", "/hits"): how many run at once,
// and what all of them together may take (each rewrite's MuPDF context is capped at its share).
constexpr std::size_t rewrites_at_once = 3;
// What one rewrite's MuPDF context may allocate: highlighting a common word on each of 16,000
// pages took about 480 MB, a hostile document of 123 KB more than a gigabyte.
constexpr std::size_t rewrite_cap_bytes = 768 * mib;
constexpr std::size_t rewrite_store_bytes = 8 * mib;
// A rewrite of a file this large runs alone: MuPDF holds every object of the document while it
// writes it out. An 82 MB document of 16,248 pages took 444 MB to rewrite without a hit and
// 611 MB with a common word highlighted ("function", 88 MB written).
constexpr std::size_t alone_rewrite_file_bytes = 32 * mib;
// The process once started: the executable's pages, the HTTP threads and the page's answers.
constexpr std::size_t base_bytes = 32 * mib;
// What the resident size holds beyond the live blocks while many threads allocate: each
// thread's partly used pages and the freed ones not yet returned (process_memory.cpp). Measured
// as the difference between the live peak (heaptrack) and the resident peak of a whole run.
constexpr std::size_t allocator_bytes = 64 * mib;

// One line of the budget: what it is for and the bytes it may hold.
struct budget_line {
  std::string name;
  std::size_t bytes = 0;
};

// The budget of an indexing run of `readers` readers beside a recognition pass of `ocr_workers`
// workers (0 when none runs), without the rewrites, whose own caps bound them.
std::vector<budget_line> indexing_budget(std::size_t readers, std::size_t ocr_workers);

}  // namespace velmora::memory

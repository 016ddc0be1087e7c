#pragma once
// The page text indexer: background runs that extract the plain text of every page of every
// unindexed PDF into the full-text table `pages`, in batches of 50 files, and the reset that
// empties the index and starts a new run.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/mupdf.hpp"
#include "indexing/indexer_status.hpp"

namespace velmora::indexing {

struct indexer_options {
  // Pending files at which a batch is written.
  std::size_t batch_size = 50;
  // The reset's pause between its stop request and its wait for the run to end.
  std::chrono::milliseconds reset_pause{500};
  // Guards against hostile documents, for each document's own MuPDF context.
  mupdf::limits document_limits{};
  // Called on the worker thread before the stop test of each page, with the task's position
  // (from 0) and the page number (from 1). For tests that need to act at a given point.
  std::function<void(std::size_t task_index, int page_number)> before_page;
};

// Page numbers at or above this are not stored: a row's rowid holds the page number in its low
// 20 bits and the file id above them, so that one file's rows form one rowid range.
constexpr int max_stored_page = (1 << 20) - 1;
constexpr std::int64_t page_rowid(std::int64_t file_id, int page_number) {
  return (file_id << 20) | page_number;
}

// The page text rule: trimmed of whitespace at both ends, kept only when more than 3 code points
// remain, and then with every whitespace run collapsed to one space. Returns the empty text for
// a page that gets no row.
std::string page_text_of(std::string_view extracted);

// Starts a run on a background thread unless one is going (test and mark in one holding of the
// record's lock). Returns at once.
void start_indexer_thread(const std::filesystem::path& db_path, indexer_status& status,
                          const indexer_options& options = {});

// What "/index_start" does: withdraws any stop request (update 8), then starts a run unless
// one is going or a reset holds the table (the reset then starts it).
void start_indexing(const std::filesystem::path& db_path, indexer_status& status,
                    const indexer_options& options = {});

// The body of a run, on the calling thread. The caller has already marked the run (update 1).
// Never throws: failures print their message line and the run goes on or ends.
void content_indexer_worker(const std::filesystem::path& db_path, indexer_status& status,
                            const indexer_options& options = {});

// How a reset ended: with its new run started, or with the failure's own text (SQLite's message
// for a database failure) after it stopped where the failure came.
struct reset_outcome {
  std::optional<std::string> failure;

  bool ok() const { return !failure; }
};

// The reset: stops and waits for any run, drops and re-creates `pages`, marks every file
// unindexed and starts a new run. A failure ends the reset at once and comes back in the outcome,
// not as an exception. Blocks for the pause, the wait and the statements.
reset_outcome clear_index(const std::filesystem::path& db_path, indexer_status& status,
                          const indexer_options& options = {});

}  // namespace velmora::indexing

#pragma once
// The page text indexer: background runs that extract the plain text of every page of every
// unindexed PDF into the full-text table `pages`, in batches of 50 files, and the reset that
// empties the index and starts a new run.
//
// How a run works. The run's own thread reads the task list, starts the readers and then is the
// one writer. Readers (one per core, at most 8) each take the next file of the task list, open it
// in a MuPDF context of their own and read its pages (document_reading.hpp); a long document is
// cut into ranges of pages that several readers read at once. The writer takes the files'
// readings back strictly in task order, whatever order the readers finish in, and for each in
// turn prints its "Skipped reading" line, adds it to the batch, writes the batch once it holds 50
// files or the last task, and counts the file in the record's `processed`. How many readers
// there are therefore changes nothing that a user or a reader of the database sees: the batches
// hold the same rows in the same transactions, the lines come in the same order and the record
// moves the same way. Only `current`, the name of a file being read, moves ahead of `processed`,
// which counts files finished in task order.
//
// Stops. A reader tests the stop request before it opens a file (and is held there while a stop
// is requested) and before every page (a stop then cuts that document short). The writer tests it
// after each file in task order: when it sees a stop, or finds that the next file is held at its
// reader's stop test, the run ends, and what was read since the last batch write is not written.
// Files that readers had read beyond that point are dropped and read again by a later run.
//
// Memory. Readers may run ahead of the writer only by a bounded amount of page text (the
// read-ahead bound below, about two 2-MiB documents per reader): a reader that would go past it
// waits before its next page, unless it reads the file that the writer waits for, which always
// goes on. However slowly one document reads, the others stop when the bound is reached, and a
// very long document is read in ranges by all readers, so it neither holds the others back for
// long nor adds more than the bound.
//
// Threads and priority. Readers run below normal priority (os/thread_priority.hpp), so that
// the HTTP threads keep their latency; the writer keeps normal priority, so that it holds the
// database's write lock no longer than it must.
//
// Busy files. A file that cannot be opened because another program holds it (or permission is
// refused) is not read, and its batch neither removes its rows nor marks it indexed: it keeps
// what an earlier reading stored and its health says "busy", and every later run reads it again
// until it opens.
//
// What goes with a file's page rows (its health, its scanned pages, its document fields) joins
// the writer's transactions through batch observers (batch_observer.hpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "indexing/batch_observer.hpp"
#include "indexing/derived_data.hpp"
#include "indexing/document_reading.hpp"
#include "indexing/indexer_status.hpp"
#include "memory/memory_budget.hpp"
#include "pdf/mupdf.hpp"

namespace velmora::indexing {

// The readers of a run on this machine: one per core that the process may use, at least 1 and
// at most 8. Eight readers read about as fast as the one writer stores (some 9,000 pages/s of
// Debian's documentation on one core): more would only wait for it.
std::size_t default_reader_count();

// Page text that each reader adds to the read-ahead bound: room for about two documents of
// 2 MiB of text (some 800 pages) per reader. Measured on Debian's documentation PDFs, it keeps
// every reader busy while the writer commits a batch.
constexpr std::size_t read_ahead_bytes_per_reader = memory::read_ahead_bytes_per_reader;

// The limits of each reader's MuPDF context: the guards against hostile documents, with the
// store of the memory budget (memory/memory_budget.hpp).
inline pdf::limits reader_limits() {
  pdf::limits l;
  l.store_size = memory::reader_store_bytes;
  return l;
}

struct indexer_options {
  // Pending files at which a batch is written.
  std::size_t batch_size = 50;
  // The reset's pause between its stop request and its wait for the run to end.
  std::chrono::milliseconds reset_pause{500};
  // Guards against hostile documents, for each document's own MuPDF context.
  pdf::limits document_limits = reader_limits();
  // Threads that read documents (0 counts as 1). The run's own thread is the writer.
  std::size_t readers = default_reader_count();
  // Bytes of page text that readers may hold ahead of the writer; unset: readers times
  // read_ahead_bytes_per_reader. 0 lets only the file that the writer waits for be read, so that
  // one reader goes in step with the writer.
  std::optional<std::size_t> read_ahead_bytes;
  // With more than one reader, a document of more pages than this is read in ranges of this many
  // pages, each by whichever reader is free. A range costs one more opening of the document.
  int pages_per_piece = 1000;
  // At most this many readers read ranges of one document at once (0 counts as 1): each opens
  // the document in a context of its own, whose copy of a long document's cross-reference table
  // and page tree alone can take tens of megabytes. The others read the files after it.
  std::size_t readers_per_document = 4;
  // Called on a reader's thread before the stop test of each page, with the task's position
  // (from 0) and the page number (from 1). With several readers it is called from several
  // threads at once. For tests that need to act at a given point.
  std::function<void(std::size_t task_index, int page_number)> before_page;
  // Writers of derived data, called inside each batch's and each reset's transaction: by
  // default the library's health and the scanned pages (derived_data.hpp).
  std::vector<std::shared_ptr<batch_observer>> observers = standard_observers();
};

// Starts a run on a background thread unless one is going (test and mark in one holding of the
// record's lock). Returns at once.
void start_indexer_thread(const std::filesystem::path& db_path, indexer_status& status,
                          const indexer_options& options = {});

// What a start that the user asks for does: withdraws any stop request, then starts a run unless
// one is going or a reset holds the table (the reset then starts it).
void start_indexing(const std::filesystem::path& db_path, indexer_status& status,
                    const indexer_options& options = {});

// The body of a run, on the calling thread, which becomes the run's writer. The caller has
// already marked the run (indexer_status::begin_run). Never throws: failures print their message
// line and the run goes on or ends. Returns once every reader has ended.
void content_indexer_worker(const std::filesystem::path& db_path, indexer_status& status,
                            const indexer_options& options = {});

// How a reset ended: with its new run started, or with the failure's own text (SQLite's message
// for a database failure) after it stopped where the failure came.
struct reset_outcome {
  std::optional<std::string> failure;

  bool ok() const { return !failure; }
};

// The reset: stops and waits for any run; then, in one transaction, drops and re-creates `pages`,
// lets the observers clear their data and marks every file unindexed; then starts a new run. A
// failure ends the reset at once and comes back in the outcome, not as an exception. Blocks for
// the pause, the wait and the statements.
reset_outcome clear_index(const std::filesystem::path& db_path, indexer_status& status,
                          const indexer_options& options = {});

}  // namespace velmora::indexing

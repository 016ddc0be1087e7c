#pragma once
// The seam for data derived from the page texts (a second full-text index over the same rows,
// recognised text of scanned pages, facts about unreadable files): such writers join the
// indexer's one writer inside its transactions, so that a search never sees the page rows
// without their derived data or the other way round, and no second writer competes for the
// database's write lock.
//
// The writer is the only place that writes page rows. For each batch it opens one transaction
// ("BEGIN IMMEDIATE"), deletes the batch's files' earlier rows (each file's rowid range, see
// page_rowid), inserts the new rows, calls every observer's `batch_written`, marks the files
// indexed and commits. A reset drops and re-creates `pages` in one transaction, calls every
// observer's `index_cleared` in it and marks every file unindexed. Observers run on the writer's
// thread (or the reset's), one at a time, in the order the options list them.
//
// An observer that throws fails what it was called for, as a failing statement of the indexer's
// own would: the batch is rolled back whole, "DB Batch Error: {what}" is printed and its files
// are read again by a later run; a reset answers the failure's text. An observer must not
// commit, roll back or begin a transaction on the connection it is given.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "indexing/document_reading.hpp"

namespace velmora::db {
class connection;
}

namespace velmora::indexing {

// One file of a batch: every file of a batch had its earlier rows deleted, whether or not it
// gave new ones, except a busy one (read_failure::busy), which was not read: it keeps its rows,
// is not marked indexed and is read again by the next run.
struct batch_file {
  std::int64_t file_id = 0;
  std::string_view library_path;
  std::string_view filename;
  // Why the file could not be read to its end (none when it was), with MuPDF's text. A failed
  // file keeps the rows of the pages before the failure.
  read_failure failure = read_failure::none;
  std::string_view message;
  // Its number of pages (0 when it did not open), and the pages read that got no row.
  int page_count = 0;
  std::span<const int> pages_without_text;
  // Of those, the scans (scanned_pages.hpp); and the file's modification time as the run read it.
  std::span<const int> scanned_pages;
  std::optional<double> mod_time;
  // What the document says about itself (document_metadata.hpp); none when it did not open.
  const document_info* info = nullptr;
};

// What one batch writes: its files in task order, and the rows inserted for them, in order.
struct batch_contents {
  std::span<const batch_file> files;
  std::span<const page_row> rows;
};

class batch_observer {
 public:
  virtual ~batch_observer() = default;
  // Inside a batch's transaction, after its rows were deleted and inserted and before its files
  // are marked indexed.
  virtual void batch_written(db::connection& conn, const batch_contents& batch) = 0;
  // Inside the reset's transaction, after `pages` was dropped and created again and before every
  // file is marked unindexed: derived data goes with the page rows.
  virtual void index_cleared(db::connection& conn) = 0;
};

}  // namespace velmora::indexing

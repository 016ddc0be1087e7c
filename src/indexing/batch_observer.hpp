#pragma once
// The seam for writers of data that goes with a file's reading: the library's health and the
// scanned pages (derived_data.hpp) and the document fields (document_fields.hpp). Such writers
// join the indexer's one writer inside its transactions, so that a search never sees a file's
// page rows without what goes with them or the other way round, and no second writer competes
// for the database's write lock. (The word-forms index is no observer: the page row writer keeps
// it with every row, page_rows.hpp.)
//
// For each batch the writer opens one transaction ("BEGIN IMMEDIATE"), deletes the batch's files'
// earlier rows (each file's rowid range, see page_rowid), inserts the new rows, calls every
// observer's `batch_written`, marks the files indexed and commits. A reset drops and re-creates
// `pages` in one transaction, calls every observer's `index_cleared` in it and marks every file
// unindexed. Observers run on the writer's thread (or the reset's), one at a time, in the order
// the options list them.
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

class page_row_writer;

// One file of a batch, with its reading. Every file of a batch had its earlier rows deleted,
// whether or not it gave new ones, except a busy one (health_reason::busy), which was not read:
// it keeps its rows, is not marked indexed and is read again by the next run.
struct batch_file {
  std::int64_t file_id = 0;
  std::string_view library_path;
  std::string_view filename;
  // The file's modification time as the run read it.
  std::optional<double> mod_time;
  // What reading it gave, whole: never cut short. A failed reading keeps the rows of the pages
  // before the failure.
  file_reading reading;
};

// What one batch writes: its files in task order, each with the rows inserted for it; and the
// batch's one writer of page rows, for an observer that stores page texts of its own.
struct batch_contents {
  std::span<const batch_file> files;
  page_row_writer& page_rows;
};

class batch_observer {
 public:
  virtual ~batch_observer() = default;
  // Inside a batch's transaction, after its rows were deleted and inserted and before its files
  // are marked indexed.
  virtual void batch_written(db::connection& conn, const batch_contents& batch) = 0;
  // Inside the reset's transaction, after `pages` was dropped and created again and before every
  // file is marked unindexed: data that goes with the page rows goes here. An observer whose
  // data outlives a reset leaves this as it is, doing nothing.
  virtual void index_cleared(db::connection&) {}
};

}  // namespace velmora::indexing

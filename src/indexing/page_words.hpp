#pragma once
// The word-forms index `page_words`: a second FTS5 index over the page texts of `pages`, made
// with the tokenizer "word_forms" (words/tokenizer.hpp), so that a searched word finds its
// prefixed Hebrew forms and its English inflections. `pages` is its external content: the texts
// are stored once, and its snippets read them from there. Its statements, and its build mark's,
// are the schema's (schema/tables.hpp).
//
// It never falls out of step with `pages`, whenever the process ends:
//  - the writer of `pages` changes it in the same transaction, through `page_words_writer`;
//  - the reset drops and creates it together with `pages`;
//  - a library from before it gets it at start-up, built chunk by chunk, each chunk in one
//    transaction (`build_page_words`); so does a library whose index an earlier version made
//    without joining words broken at a line's end, which is dropped first. While that build
//    goes, the one row of the table `page_words_build` holds the first rowid of `pages` that the
//    build has not indexed yet; the writer leaves the rows from there on to the build.
//
// An external-content index forgets a row only when given the text it indexed, so rows leave
// it with the text that `pages` still holds: before `pages` deletes them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "db/database.hpp"

namespace velmora::indexing {

// Registers the tokenizer on a connection, before its first statement on `page_words`.
// Returns false, registering nothing, when SQLite has no FTS5.
bool prepare_page_words(db::connection& conn);
// True when the library has the index (a library from before it gets it at start-up).
bool has_page_words(db::connection& conn);

// Inside the transaction that writes `pages`, on a prepared connection (it registers the
// tokenizer itself). Reads at its creation whether the index exists and how far a build has
// come. Every failure is a db::db_error, which must fail the transaction.
class page_words_writer {
 public:
  explicit page_words_writer(db::connection& conn);

  // Call before `pages` deletes its rows in [first, last]: takes them out of the index.
  void remove_rows(std::int64_t first, std::int64_t last);
  // Call for each row inserted into `pages`.
  void add_row(std::int64_t rowid, std::string_view text);

 private:
  bool covers(std::int64_t rowid) const;
  db::connection& conn_;
  bool exists_ = false;
  // Rows from here on belong to a build that has not reached them.
  std::optional<std::int64_t> build_next_;
  std::optional<db::statement> insert_;
};

// The reset's statements, on a prepared connection: `drop_page_words` before `pages` is
// dropped, `create_page_words` after it was created again (empty, so that nothing is left to
// build).
void drop_page_words(db::connection& conn);
void create_page_words(db::connection& conn);

// Progress of the start-up build, for its status route.
struct page_words_build_snapshot {
  bool is_building = false;
  // A build has ended since start-up (or the index was complete already).
  bool done = false;
  std::int64_t built_pages = 0;
  std::int64_t total_pages = 0;
};

class page_words_build_status {
 public:
  void begin(std::int64_t built, std::int64_t total);
  void add(std::int64_t pages);
  void end();
  page_words_build_snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  page_words_build_snapshot record_;  // guarded by mutex_
};

struct page_words_build_options {
  // Pages indexed per transaction: each holds the write lock for a fraction of a second.
  std::size_t chunk_pages = 500;
  // Chunks built by one call; what is left waits for the next. For tests.
  std::size_t max_chunks = SIZE_MAX;
};

// The start-up build (schema/upgrades.hpp), on the upgrade thread: creates the index when the
// library has none (or one of an earlier form) and builds whatever a build has left, chunk by
// chunk. A lock held by another writer is waited for, however long. A library that cannot be
// written, or an SQLite without FTS5, is left without the index. Throws db::db_error, leaving what
// was committed for the next start-up to go on with; `status` shows the build ended either way.
void build_page_words(const std::filesystem::path& db_path, page_words_build_status& status,
                      const page_words_build_options& options = {});

}  // namespace velmora::indexing

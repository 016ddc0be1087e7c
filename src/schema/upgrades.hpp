#pragma once
// The start-up upgrades of a library that an earlier version wrote, in one list, run one after
// the other on start-up's upgrade thread: they never wait for each other's write lock, and
// reading every page text holds up neither the window nor the watchdog. Each step runs on a
// connection of its own and is crash-safe: ended at any moment, it leaves the library as it was
// or with whole transactions committed, and the next start-up goes on from there. A step that
// fails prints its line "... Error: {e}" and leaves the library as it was for the next start-up;
// the steps after it still run.
//
// Two kinds of step:
//  - Versioned steps. An earlier version stored some page texts in a form that this one replaces;
//    such a step marks every file with such a text unindexed ("scanned" 0), so that the next
//    indexing run, which the page starts as usual, reads it again. SQLite's "PRAGMA user_version"
//    records which steps a library has had: each runs only on a library at the version before
//    its own (the first on any lower one) and sets its own in the transaction that marks the
//    files. A new library gets every version at its first start-up, having nothing to mark.
//  - Builds. A library from before the word-forms index or the document fields gets the table
//    at start-up, filled chunk by chunk, each chunk in one transaction, while the one row of its
//    build's mark (tables.hpp) holds where the build has come to. The tables' owners fill them
//    (indexing/page_words.hpp, indexing/document_fields.hpp) and are handed in.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "db/database.hpp"

namespace velmora::schema {

// The user versions, each the version that its step gives a library.
// Page texts stored in reading order: before it, MuPDF's plain text, in which right-to-left lines
// often read backwards or lack their word spaces.
constexpr int reading_order_texts = 1;
// The library's health kept: before it, files that gave no page text at all (scans, drawings,
// files that could not be read) carry no reason, and their scanned pages are not known.
constexpr int health_kept = 2;
// Marks kept on their letters in Unicode's canonical order: before it, a mark drawn without
// advance was joined to the letter its drawing point fell on, which in the PDFs of Chromium (and
// of other producers that shape with HarfBuzz) is often the letter beside its own, and a letter's
// marks kept their drawing order. Finding such a text was not hindered (the word-forms index
// leaves the marks out), but its snippets read wrongly.
constexpr int canonical_marks = 3;

// The steps in the order in which they run.
enum class upgrade_step { stored_texts, library_health, mark_order, page_words, document_fields };

// The builds, each on the library at the path it is given. A build throws on failure, having
// committed whole chunks only; it returns at once when the library has its table complete, and
// waits, however long, for a write lock that another connection holds.
struct table_builds {
  std::function<void(const std::filesystem::path&)> page_words;
  std::function<void(const std::filesystem::path&)> document_fields;
};

// Every step in order, on the calling thread. Never throws.
void upgrade_library(const std::filesystem::path& db_path, const table_builds& builds) noexcept;
// One step as upgrade_library runs it (a build that `builds` leaves empty is passed over). Never
// throws: a failure prints the step's line, "Stored Text Upgrade Error: {e}",
// "Health Upgrade Error: {e}", "Mark Order Upgrade Error: {e}", "Word Index Build Error: {e}" or
// "Document Fields Build Error: {e}".
void run_upgrade_step(const std::filesystem::path& db_path, upgrade_step step,
                      const table_builds& builds = {}) noexcept;

// The versioned steps on a connection, each once per library: the files marked, or nothing when
// the library is at another version (it had the step already, or has not had the one before).
// The files are found before the write lock is taken, one page text at a time, with no
// transaction open; the marking and the version then take one immediate transaction, which
// first looks again whether the step is due (another start-up of the same library may have done
// it meanwhile). A file that an indexing run stores again meanwhile is marked all the same and
// only read once more. Throw db::db_error (a locked or read-only library); nothing is changed
// then.
//
// Each file whose stored texts hold a right-to-left character; a library without the full-text
// table has nothing to mark and only gets the version.
std::optional<std::int64_t> mark_right_to_left_files(db::connection& conn);
// Each indexed file without a page row and without a reason.
std::optional<std::int64_t> mark_unexplained_files(db::connection& conn);
// Each file whose stored texts hold a right-to-left mark.
std::optional<std::int64_t> mark_pointed_files(db::connection& conn);

// For the builds: `attempt()`'s result, trying it again after a pause of a second, holding
// nothing, for as long as it fails with SQLite's busy or locked error (a scan holds the write lock
// for its whole walk). Any other failure is thrown on.
template <class attempt_type>
auto retry_while_busy(attempt_type attempt) -> decltype(attempt());

// ---------------------------------------------------------------------------------------------
// What retry_while_busy uses.

bool is_busy(const db::db_error& e);
void pause_while_busy();

template <class attempt_type>
auto retry_while_busy(attempt_type attempt) -> decltype(attempt()) {
  for (;;) {
    try {
      return attempt();
    } catch (const db::db_error& e) {
      if (!is_busy(e)) throw;
    }
    pause_while_busy();
  }
}

}  // namespace velmora::schema

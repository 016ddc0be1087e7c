#include "schema/upgrades.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <limits>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "messages/message_line.hpp"
#include "text/character_properties.hpp"

namespace velmora::schema {

namespace {

constexpr std::string_view read_version = "PRAGMA user_version";
constexpr std::string_view find_pages_table =
    "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='pages'";

constexpr std::string_view mark_unindexed = "UPDATE files SET scanned=0 WHERE id=?";

std::int64_t user_version(db::connection& conn) {
  auto query = conn.prepare(read_version);
  return query.step() ? query.column_int64(0) : 0;
}

bool has_pages_table(db::connection& conn) {
  auto query = conn.prepare(find_pages_table);
  return query.step() && query.column_int64(0) > 0;
}

// ---------------------------------------------------------------------------------------------
// The files that each versioned step marks.

// One row per page whose text holds a right-to-left character; the texts are tested inside
// SQLite, so that no page text is copied out.
constexpr std::string_view right_to_left_pages =
    "SELECT file_id FROM pages WHERE holds_right_to_left(content)";

// The ids of the files with a right-to-left page, in increasing order, each once. A file's pages
// follow one another in rowid order, so only a change of id needs storing.
std::vector<std::int64_t> right_to_left_files(db::connection& conn) {
  if (!has_pages_table(conn)) return {};
  conn.define_predicate("holds_right_to_left",
                        [](std::string_view utf8) { return text::holds_rtl(utf8); });
  std::vector<std::int64_t> ids;
  auto query = conn.prepare(right_to_left_pages);
  while (query.step()) {
    const std::int64_t id = query.column_int64(0);
    if (ids.empty() || ids.back() != id) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

constexpr std::string_view files_with_rows = "SELECT DISTINCT file_id FROM pages";
constexpr std::string_view indexed_files = "SELECT id FROM files WHERE scanned = 1";
// Marked only while the file still counts as indexed and has no reason: the indexer may have
// read it since.
constexpr std::string_view mark_unexplained =
    "UPDATE files SET scanned=0 WHERE id=? AND scanned=1 "
    "AND NOT EXISTS (SELECT 1 FROM file_health WHERE file_id=?)";

// The indexed files without a page row; without the full-text table, every indexed file.
std::vector<std::int64_t> unexplained_files(db::connection& conn) {
  std::unordered_set<std::int64_t> with_rows;
  if (has_pages_table(conn)) {
    auto rows = conn.prepare(files_with_rows);
    while (rows.step()) with_rows.insert(rows.column_int64(0));
  }
  std::vector<std::int64_t> unexplained;
  auto files = conn.prepare(indexed_files);
  while (files.step())
    if (!with_rows.contains(files.column_int64(0))) unexplained.push_back(files.column_int64(0));
  return unexplained;
}

// The texts are tested inside SQLite, so that no page text is copied out.
constexpr std::string_view pointed_pages_files =
    "SELECT DISTINCT file_id FROM pages WHERE holds_right_to_left_mark(content)";

std::vector<std::int64_t> pointed_files(db::connection& conn) {
  if (!has_pages_table(conn)) return {};
  conn.define_predicate("holds_right_to_left_mark",
                        [](std::string_view utf8) { return text::holds_right_to_left_mark(utf8); });
  std::vector<std::int64_t> ids;
  auto query = conn.prepare(pointed_pages_files);
  while (query.step()) ids.push_back(query.column_int64(0));
  return ids;
}

// ---------------------------------------------------------------------------------------------
// The list.

struct versioned_step {
  // The version that the step gives a library.
  std::int64_t version;
  // A pragma takes no bound parameters: the version is a constant of this program.
  std::string_view write_version;
  // Read with no transaction open.
  std::vector<std::int64_t> (*files_to_mark)(db::connection&);
  // Marks one file unindexed, the file's id bound to each of its parameters.
  std::string_view mark_file;
};

struct step_entry {
  upgrade_step step;
  // The start of the line that a failure prints, before the failure's own text.
  std::string_view error_line;
  // A versioned step's work; nothing for a build.
  std::optional<versioned_step> versioned;
  // A build's work, as the caller hands it in.
  std::function<void(const std::filesystem::path&)> table_builds::*build = nullptr;
};

constexpr step_entry steps[] = {
    {upgrade_step::stored_texts, "Stored Text Upgrade Error: ",
     versioned_step{reading_order_texts, "PRAGMA user_version=1", right_to_left_files,
                    mark_unindexed}},
    {upgrade_step::library_health, "Health Upgrade Error: ",
     versioned_step{health_kept, "PRAGMA user_version=2", unexplained_files, mark_unexplained}},
    {upgrade_step::mark_order, "Mark Order Upgrade Error: ",
     versioned_step{canonical_marks, "PRAGMA user_version=3", pointed_files, mark_unindexed}},
    {upgrade_step::page_words, "Word Index Build Error: ", std::nullopt, &table_builds::page_words},
    {upgrade_step::document_fields, "Document Fields Build Error: ", std::nullopt,
     &table_builds::document_fields},
};

constexpr const step_entry& entry_of(upgrade_step step) {
  return steps[static_cast<std::size_t>(step)];
}

// Whether `sql` ends with the decimal digits of `number`.
constexpr bool ends_with_number(std::string_view sql, std::int64_t number) {
  do {
    if (sql.empty() || sql.back() != static_cast<char>('0' + number % 10)) return false;
    sql.remove_suffix(1);
    number /= 10;
  } while (number > 0);
  return sql.empty() || sql.back() < '0' || sql.back() > '9';
}

constexpr bool is_well_formed() {
  std::int64_t version = 0;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    if (static_cast<std::size_t>(steps[i].step) != i) return false;
    if (steps[i].versioned.has_value() == (steps[i].build != nullptr)) return false;
    if (!steps[i].versioned) continue;
    if (steps[i].versioned->version != ++version) return false;
    if (!ends_with_number(steps[i].versioned->write_version, version)) return false;
  }
  return true;
}
static_assert(is_well_formed(),
              "each step at its place in upgrade_step, versioned or a build; the versions 1, 2, 3 "
              "in order, each written by its step");

// A versioned step runs on a library at the version of the versioned step before it; the first
// on any version below its own.
bool is_due(upgrade_step step, std::int64_t version) {
  std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  for (const step_entry& before : steps) {
    if (before.step == step) break;
    if (before.versioned) lowest = before.versioned->version;
  }
  return version >= lowest && version < entry_of(step).versioned->version;
}

std::optional<std::int64_t> run_versioned_step(db::connection& conn, upgrade_step which) {
  const versioned_step& step = *entry_of(which).versioned;
  if (!is_due(which, user_version(conn))) return std::nullopt;
  // Read with no transaction open: the read holds no lock that writers wait for.
  const std::vector<std::int64_t> ids = step.files_to_mark(conn);

  db::transaction marking(conn, db::transaction::kind::immediate);
  // Another start-up of the same library may have done it while this one read.
  if (!is_due(which, user_version(conn))) return std::nullopt;
  std::int64_t marked = 0;
  auto mark = conn.prepare(step.mark_file);
  const int parameters = mark.parameter_count();
  for (const std::int64_t id : ids) {
    for (int p = 1; p <= parameters; ++p) mark.bind(p, id);
    mark.run();
    marked += conn.changes();
    mark.reset();
  }
  conn.exec(step.write_version);
  marking.commit();
  return marked;
}

constexpr auto busy_pause = std::chrono::seconds(1);

}  // namespace

std::optional<std::int64_t> mark_right_to_left_files(db::connection& conn) {
  return run_versioned_step(conn, upgrade_step::stored_texts);
}

std::optional<std::int64_t> mark_unexplained_files(db::connection& conn) {
  return run_versioned_step(conn, upgrade_step::library_health);
}

std::optional<std::int64_t> mark_pointed_files(db::connection& conn) {
  return run_versioned_step(conn, upgrade_step::mark_order);
}

void run_upgrade_step(const std::filesystem::path& db_path, upgrade_step step,
                      const table_builds& builds) noexcept {
  const step_entry& entry = entry_of(step);
  try {
    if (entry.versioned) {
      db::connection conn(db_path);
      run_versioned_step(conn, step);
    } else if (const auto& build = builds.*entry.build) {
      build(db_path);
    }
  } catch (const std::exception& e) {
    messages::print_message_line(entry.error_line, e.what());
  }
}

void upgrade_library(const std::filesystem::path& db_path, const table_builds& builds) noexcept {
  for (const step_entry& entry : steps) run_upgrade_step(db_path, entry.step, builds);
}

bool is_busy(const db::db_error& e) { return e.code() == SQLITE_BUSY || e.code() == SQLITE_LOCKED; }

void pause_while_busy() { std::this_thread::sleep_for(busy_pause); }

}  // namespace velmora::schema

#include "indexing/page_words.hpp"

#include <sqlite3.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "schema/tables.hpp"
#include "schema/upgrades.hpp"
#include "words/tokenizer.hpp"

namespace velmora::indexing {

namespace {

// An index made before words broken at a line's end were joined has the tokenizer without its
// option.
constexpr std::string_view index_statement =
    "SELECT sql FROM sqlite_master WHERE type='table' AND name='page_words'";
// The drop of an older index frees all of it: as for the reset, only what costs no extra I/O
// is overwritten.
constexpr std::string_view fast_secure_delete = "PRAGMA secure_delete=FAST";
constexpr std::string_view start_build_mark = "INSERT INTO page_words_build VALUES (?)";
constexpr std::string_view read_build_mark = "SELECT next_rowid FROM page_words_build";
constexpr std::string_view move_build_mark = "UPDATE page_words_build SET next_rowid=?";
constexpr std::string_view find_tables =
    "SELECT name FROM sqlite_master WHERE type='table' AND name IN ('pages', 'page_words', "
    "'page_words_build')";

constexpr std::string_view rows_in_range =
    "SELECT rowid, content FROM pages WHERE rowid BETWEEN ? AND ?";
constexpr std::string_view rows_from =
    "SELECT rowid, content FROM pages WHERE rowid >= ? ORDER BY rowid LIMIT ?";
constexpr std::string_view count_rows_below = "SELECT count(*) FROM pages WHERE rowid < ?";
// FTS5 keeps one row of sizes per indexed row: a row of `pages` that some other writer stored
// without the index has none, and taking it out of the index would corrupt the index.
constexpr std::string_view row_is_indexed = "SELECT 1 FROM page_words_docsize WHERE id = ?";
constexpr std::string_view count_rows = "SELECT count(*) FROM pages";
constexpr std::string_view add_to_index = "INSERT INTO page_words (rowid, content) VALUES (?, ?)";
// An external-content index takes a row out when given the text it indexed.
constexpr std::string_view remove_from_index =
    "INSERT INTO page_words (page_words, rowid, content) VALUES ('delete', ?, ?)";

struct tables {
  bool pages = false;
  bool page_words = false;
  bool build_mark = false;
  // The index is of the form this version makes.
  bool current = false;
};

tables tables_of(db::connection& conn) {
  tables found;
  auto query = conn.prepare(find_tables);
  while (query.step()) {
    const std::string name = query.column_text(0);
    if (name == "pages") found.pages = true;
    if (name == "page_words") found.page_words = true;
    if (name == "page_words_build") found.build_mark = true;
  }
  if (found.page_words) {
    auto statement = conn.prepare(index_statement);
    found.current = statement.step() &&
                    statement.column_text(0).find(schema::page_words_form) != std::string::npos;
  }
  return found;
}

std::optional<std::int64_t> build_next(db::connection& conn, const tables& found) {
  if (!found.build_mark) return std::nullopt;
  auto query = conn.prepare(read_build_mark);
  if (!query.step()) return std::nullopt;
  return query.column_int64(0);
}

struct stored_row {
  std::int64_t rowid;
  std::string text;
};

std::int64_t count(db::connection& conn, std::string_view sql,
                   std::optional<std::int64_t> bound = std::nullopt) {
  auto query = conn.prepare(sql);
  if (bound) query.bind(1, *bound);
  return query.step() ? query.column_int64(0) : 0;
}

}  // namespace

bool prepare_page_words(db::connection& conn) {
  try {
    words::register_word_forms(conn.extension_handle());
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

bool has_page_words(db::connection& conn) { return tables_of(conn).page_words; }

page_words_writer::page_words_writer(db::connection& conn) : conn_(conn) {
  const tables found = tables_of(conn_);
  exists_ = found.page_words;
  if (!exists_) return;
  if (!prepare_page_words(conn_)) throw db::db_error(SQLITE_ERROR, "SQLite has no FTS5");
  build_next_ = build_next(conn_, found);
}

bool page_words_writer::covers(std::int64_t rowid) const {
  return exists_ && (!build_next_ || rowid < *build_next_);
}

void page_words_writer::remove_rows(std::int64_t first, std::int64_t last) {
  if (!covers(first)) return;
  std::vector<stored_row> rows;
  {
    auto query = conn_.prepare(rows_in_range);
    query.bind(1, first).bind(2, last);
    while (query.step()) {
      const std::int64_t rowid = query.column_int64(0);
      if (covers(rowid)) rows.push_back({rowid, query.column_text(1)});
    }
  }
  auto indexed = conn_.prepare(row_is_indexed);
  auto remove = conn_.prepare(remove_from_index);
  for (const stored_row& row : rows) {
    indexed.bind(1, row.rowid);
    const bool held = indexed.step();
    indexed.reset();
    if (!held) continue;
    remove.bind(1, row.rowid).bind(2, row.text).run();
    remove.reset();
  }
}

void page_words_writer::add_row(std::int64_t rowid, std::string_view text) {
  if (!covers(rowid)) return;
  if (!insert_) insert_.emplace(conn_.prepare(add_to_index));
  insert_->bind(1, rowid).bind(2, text).run();
  insert_->reset();
}

void drop_page_words(db::connection& conn) {
  // The mark first: a build that comes between the two statements then finds nothing to do.
  conn.exec(schema::drop_page_words_build_sql);
  conn.exec(schema::drop_page_words_sql);
}

void create_page_words(db::connection& conn) { conn.exec(schema::create_page_words_sql); }

void page_words_build_status::begin(std::int64_t built, std::int64_t total) {
  std::lock_guard lock(mutex_);
  record_ = {true, false, built, total};
}

void page_words_build_status::add(std::int64_t pages) {
  std::lock_guard lock(mutex_);
  record_.built_pages += pages;
}

void page_words_build_status::end() {
  std::lock_guard lock(mutex_);
  record_.is_building = false;
  record_.done = true;
}

page_words_build_snapshot page_words_build_status::snapshot() const {
  std::lock_guard lock(mutex_);
  return record_;
}

namespace {

// Creates the index with its build mark at the lowest rowid, unless it exists in this version's
// form; an index of an earlier form is dropped and made again, in the same transaction. False
// when there is nothing to build over (no `pages`, or no FTS5).
bool create_for_build(db::connection& conn) {
  // The usual case, read without taking the write lock: the index is there.
  if (const tables seen = tables_of(conn); seen.current || !seen.pages) return seen.pages;
  conn.exec(fast_secure_delete);
  db::transaction creation(conn, db::transaction::kind::immediate);
  const tables found = tables_of(conn);
  if (!found.pages) return false;
  if (!found.current) {
    if (found.page_words) drop_page_words(conn);
    create_page_words(conn);
    if (found.build_mark) conn.exec(schema::drop_page_words_build_sql);
    conn.exec(schema::create_page_words_build_sql);
    auto start = conn.prepare(start_build_mark);
    start.bind(1, std::numeric_limits<std::int64_t>::min()).run();
  }
  creation.commit();
  return true;
}

// Indexes the next chunk in one transaction. Returns the pages indexed, or nothing when the
// build is complete (also when a reset ended it).
std::optional<std::size_t> build_chunk(db::connection& conn, std::size_t chunk_pages) {
  db::transaction chunk(conn, db::transaction::kind::immediate);
  const std::optional<std::int64_t> next = build_next(conn, tables_of(conn));
  if (!next) return std::nullopt;
  std::vector<stored_row> rows;
  {
    auto query = conn.prepare(rows_from);
    query.bind(1, *next).bind(2, static_cast<std::int64_t>(chunk_pages));
    while (query.step()) rows.push_back({query.column_int64(0), query.column_text(1)});
  }
  {
    auto insert = conn.prepare(add_to_index);
    for (const stored_row& row : rows) {
      insert.bind(1, row.rowid).bind(2, row.text).run();
      insert.reset();
    }
  }
  if (rows.size() < chunk_pages) {
    conn.exec(schema::drop_page_words_build_sql);
  } else {
    auto move = conn.prepare(move_build_mark);
    move.bind(1, rows.back().rowid + 1).run();
  }
  chunk.commit();
  return rows.size();
}

}  // namespace

void build_page_words(const std::filesystem::path& db_path, page_words_build_status& status,
                      const page_words_build_options& options) {
  // The build has ended however it ends: the status route no longer reports it going.
  struct ending {
    page_words_build_status& status;
    ~ending() { status.end(); }
  } const build_ends{status};
  db::connection conn(db_path);
  // A library that cannot be written gets its index at a later start-up that can write it; the
  // stored-text upgrade has already said that it cannot.
  if (conn.is_read_only() || !prepare_page_words(conn)) return;
  if (!schema::retry_while_busy([&] { return create_for_build(conn); })) return;
  const std::optional<std::int64_t> next = build_next(conn, tables_of(conn));
  if (next) status.begin(count(conn, count_rows_below, *next), count(conn, count_rows));
  for (std::size_t chunks = 0; chunks < options.max_chunks; ++chunks) {
    const std::optional<std::size_t> built =
        schema::retry_while_busy([&] { return build_chunk(conn, options.chunk_pages); });
    if (!built) break;
    status.add(static_cast<std::int64_t>(*built));
  }
}

}  // namespace velmora::indexing

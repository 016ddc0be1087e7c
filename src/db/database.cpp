/*
 * Wraps SQLite's C handles in owning objects and turns failing result codes into thrown db_error.
 * A connection opens the database and hands out statements; a statement is bound, then advanced
 * with step or run, and its columns are read while a row is current. A transaction begins in its
 * constructor and rolls back in its destructor unless it was committed. All of them work on the
 * connection's one sqlite3 handle, which also holds the latest error message.
 */
#include "db/database.hpp"

#include <sqlite3.h>

#include <memory>
#include <utility>

#include "memory/process_memory.hpp"

namespace velmora::db {

namespace {

[[noreturn]] void fail(sqlite3* db, int code) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw db_error(code, message != nullptr ? message : sqlite3_errstr(code));
}

// SQLITE_ROW and SQLITE_DONE would count as failures here, so step tests its codes itself.
void check(sqlite3* db, int code) {
  if (code != SQLITE_OK) fail(db, code);
}

using predicate = std::function<bool(std::string_view)>;

// SQL NULL yields 0 without running the test.
void call_predicate(sqlite3_context* call, int, sqlite3_value** args) {
  const auto* text = sqlite3_value_text(args[0]);
  if (text == nullptr) {
    sqlite3_result_int(call, 0);
    return;
  }
  // Asked after sqlite3_value_text, which may convert the value: the integer 42 becomes "42", size
  // 2.
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(args[0]));
  const auto& test = *static_cast<const predicate*>(sqlite3_user_data(call));
  try {
    const std::string_view utf8(reinterpret_cast<const char*>(text), size);
    sqlite3_result_int(call, test(utf8) ? 1 : 0);
  } catch (const std::exception& e) {
    // Nothing may be thrown through SQLite's C frames.
    sqlite3_result_error(call, e.what(), -1);
  }
}

void drop_predicate(void* test) { delete static_cast<predicate*>(test); }

}  // namespace

// Tells key clashes from other constraint failures, such as NOT NULL; this needs the extended
// codes that the constructor turns on.
bool db_error::is_key_violation() const {
  return code_ == SQLITE_CONSTRAINT_PRIMARYKEY || code_ == SQLITE_CONSTRAINT_UNIQUE;
}

connection::connection(const std::filesystem::path& path) {
  memory::use_for_sqlite();
  // SQLite takes file names in UTF-8 on every system; path::string() would give the Windows
  // code page there.
  const std::u8string name = path.u8string();
  const std::string utf8_name(name.begin(), name.end());
  const int code =
      sqlite3_open_v2(utf8_name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // A failed open usually still leaves a handle. The destructor won't run after a throwing
  // constructor, so it is closed here, once the message has been copied out of it.
  if (code != SQLITE_OK) {
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    sqlite3_close(db_);
    db_ = nullptr;
    throw db_error(code, message);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busy_timeout_ms);
}

connection::~connection() {
  // Closing discards an uncommitted transaction. sqlite3_close_v2 defers the close until any
  // statement still alive is finalised.
  sqlite3_close_v2(db_);
}

// Runs every statement in `sql` and discards rows. The copy supplies the terminating zero that a
// string_view may lack.
void connection::exec(std::string_view sql) {
  char* error = nullptr;
  const std::string text(sql);
  const int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  if (code != SQLITE_OK) {
    std::string message = error != nullptr ? error : sqlite3_errstr(code);
    sqlite3_free(error);
    throw db_error(sqlite3_extended_errcode(db_), message);
  }
}

statement connection::prepare(std::string_view sql) { return statement(db_, sql); }

// Asks SQLite instead of keeping a flag, because some errors, such as a full disk, can end the
// transaction by themselves.
bool connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

void connection::commit() {
  if (in_transaction()) exec("COMMIT");
}

std::int64_t connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// SQLite may open a write-protected file read-only although read-write was requested.
bool connection::is_read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }

int connection::changes() const { return sqlite3_changes(db_); }

void connection::define_predicate(std::string_view name, predicate test) {
  auto owned = std::make_unique<predicate>(std::move(test));
  const std::string function_name(name);
  // SQLite owns the copy from here on, also when the definition fails: it then calls
  // drop_predicate at once.
  check(db_, sqlite3_create_function_v2(db_, function_name.c_str(), 1,
                                        SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                        owned.release(), call_predicate, nullptr, nullptr,
                                        drop_predicate));
}

statement::statement(sqlite3* db, std::string_view sql) : db_(db) {
  check(db_, sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr));
}

statement::~statement() { sqlite3_finalize(stmt_); }

statement::statement(statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

// Indexes start at 1, and SQLite copies the bytes, so `value` may die afterwards. A statement
// already stepped must be reset before binding again.
statement& statement::bind(int index, std::string_view value) {
  check(db_, sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                               SQLITE_TRANSIENT));
  return *this;
}

statement& statement::bind(int index, double value) {
  check(db_, sqlite3_bind_double(stmt_, index, value));
  return *this;
}

statement& statement::bind(int index, std::int64_t value) {
  check(db_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

statement& statement::bind_null(int index) {
  check(db_, sqlite3_bind_null(stmt_, index));
  return *this;
}

statement& statement::bind_blob(int index, std::string_view bytes) {
  check(db_, sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

bool statement::step() {
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // Reset at once so that a failed statement does not count as an open read.
  sqlite3_reset(stmt_);
  // The reset reports the step's error again, so the message still fits.
  fail(db_, code);
}

int statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

void statement::run() {
  while (step()) {
  }
}

// Resetting alone would keep the old values; after clearing, parameters not bound again are NULL.
void statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// NULL and empty text both give an empty string; column_is_null tells them apart.
std::string statement::column_text(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::string statement::column_blob(int index) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
  if (bytes == nullptr) return {};
  return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

double statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::int64_t statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

// Ask before reading the column: SQLite leaves the type undefined after a conversion.
bool statement::column_is_null(int index) const {
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

// The immediate kind takes the write lock now; plain BEGIN waits until a statement needs a lock.
transaction::transaction(connection& conn, kind k) : conn_(conn) {
  conn_.exec(k == kind::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

transaction::~transaction() {
  if (open_ && conn_.in_transaction()) {
    try {
      conn_.exec("ROLLBACK");
    } catch (const db_error&) {
      // The connection is about to be closed by its owner, which discards the transaction.
    }
  }
}

// If COMMIT throws, open_ stays true and the destructor still rolls back.
void transaction::commit() {
  conn_.commit();
  open_ = false;
}

}  // namespace velmora::db

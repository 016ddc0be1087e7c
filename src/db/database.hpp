#pragma once
// A thin RAII layer over SQLite for the library database. A `connection` lives for one
// operation on one thread; a `statement` is prepared once and bound and stepped many times; a
// `transaction` rolls back in its destructor unless it was committed. Every SQLite failure
// becomes a `db_error` carrying SQLite's own message.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::db {

class db_error : public std::runtime_error {
 public:
  db_error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  // SQLite's primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...).
  int code() const { return code_ & 0xFF; }
  // A UNIQUE or PRIMARY KEY constraint refused the statement.
  bool is_key_violation() const;

 private:
  int code_;  // SQLite's extended result code
};

constexpr int busy_timeout_ms = 60'000;

class statement;

class connection {
 public:
  // Opens (and creates when missing) the database file with the 60 s busy timeout.
  // Throws db_error when the file cannot be opened.
  explicit connection(const std::filesystem::path& path);
  ~connection();
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  // Runs one or more statements that take no parameters and discards their rows.
  void exec(std::string_view sql);
  statement prepare(std::string_view sql);

  // True while a transaction is open on this connection.
  bool in_transaction() const;
  // Commits the open transaction. Does nothing when none is open: SQLite refuses a COMMIT
  // without a transaction.
  void commit();
  std::int64_t last_insert_rowid() const;
  // Rows changed by the latest INSERT, UPDATE or DELETE.
  int changes() const;

  // Makes `test` callable in this connection's SQL as `name(x)`, a deterministic function of one
  // argument: 1 when `test` holds for x's text, 0 when it does not, 0 for NULL. An exception that
  // `test` throws fails the statement with the exception's text (SQLite's C frames are never
  // unwound). Throws db_error when SQLite refuses the definition.
  void define_predicate(std::string_view name, std::function<bool(std::string_view)> test);

  // True when the database file could only be opened for reading.
  bool is_read_only() const;
  // The SQLite handle, for what only SQLite's C interface offers: registering FTS5 tokenizers
  // and auxiliary functions (words/tokenizer.hpp). Nothing else goes around this layer.
  sqlite3* extension_handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class statement {
 public:
  statement(sqlite3* db, std::string_view sql);
  ~statement();
  statement(statement&& other) noexcept;
  statement& operator=(statement&&) = delete;
  statement(const statement&) = delete;

  // Parameters are numbered from 1.
  statement& bind(int index, std::string_view value);
  statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  statement& bind(int index, double value);
  statement& bind(int index, std::int64_t value);
  statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  statement& bind_null(int index);
  // Bytes stored as a BLOB, not as text.
  statement& bind_blob(int index, std::string_view bytes);
  // The number of the statement's largest parameter.
  int parameter_count() const;

  // Steps once: true when a row is ready, false when the statement has finished.
  // Throws db_error on failure.
  bool step();
  // Steps to the end, for statements that return no rows.
  void run();
  // Makes the statement ready to be bound and stepped again; bindings are cleared.
  void reset();

  // Columns are numbered from 0.
  std::string column_text(int index) const;
  // The column's bytes, whatever its type (a BLOB as it is).
  std::string column_blob(int index) const;
  double column_double(int index) const;
  std::int64_t column_int64(int index) const;
  bool column_is_null(int index) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// An explicit transaction. "BEGIN" is deferred: the write lock is taken by the first write, which
// waits for the busy handler as long as nothing was read inside the transaction first. Use
// `immediate` to take the write lock at once.
class transaction {
 public:
  enum class kind { deferred, immediate };
  explicit transaction(connection& conn, kind k = kind::deferred);
  ~transaction();
  transaction(const transaction&) = delete;
  transaction& operator=(const transaction&) = delete;

  void commit();

 private:
  connection& conn_;
  bool open_ = true;
};

}  // namespace velmora::db

#pragma once
// A library database in a temporary folder, with the schema start-up creates, and small helpers
// to fill and inspect it.

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "indexing/indexer_status.hpp"
#include "schema/tables.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

struct page_row {
  std::int64_t file_id;
  std::int64_t page_num;
  std::string content;
  bool operator==(const page_row&) const = default;
};

// GoogleTest prints a row through this when a comparison of row vectors fails.
inline std::ostream& operator<<(std::ostream& out, const page_row& r) {
  return out << "{" << r.file_id << ", " << r.page_num << ", \"" << r.content << "\"}";
}

class library_fixture {
 public:
  library_fixture() { schema::init_db(db_path); }

  // Must stay declared before `db_path`, whose initialiser reads it.
  temp_dir dir;
  std::filesystem::path db_path = dir / "library.db";

  // Adds a row to `files` for `path` (its file name is the last component).
  std::int64_t add_file(const std::filesystem::path& path, double mod_time = 1000.5) {
    db::connection conn(db_path);
    auto st = conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, ?, ?)");
    st.bind(1, path.generic_string()).bind(2, path.filename().string()).bind(3, mod_time).run();
    return conn.last_insert_rowid();
  }

  void exec(std::string_view sql) {
    db::connection conn(db_path);
    conn.exec(sql);
  }

  std::int64_t count(std::string_view sql) {
    db::connection conn(db_path);
    auto st = conn.prepare(sql);
    // No row gives -1, which a test cannot mistake for a count of zero.
    return st.step() ? st.column_int64(0) : -1;
  }

  // The file's mark in `files.scanned`: 1 when it is indexed, 0 when it waits to be read, -1
  // when there is no such file.
  std::int64_t is_indexed(std::int64_t id) {
    db::connection conn(db_path);
    auto st = conn.prepare("SELECT scanned FROM files WHERE id=?");
    st.bind(1, id);
    return st.step() ? st.column_int64(0) : -1;
  }

  std::vector<page_row> rows_of(std::int64_t file_id) {
    db::connection conn(db_path);
    auto st = conn.prepare(
        "SELECT file_id, page_num, content FROM pages WHERE file_id=? ORDER BY page_num");
    st.bind(1, file_id);
    std::vector<page_row> rows;
    while (st.step()) rows.push_back({st.column_int64(0), st.column_int64(1), st.column_text(2)});
    return rows;
  }
};

// Captures what is written to std::cout while it lives.
class stdout_capture {
 public:
  // The call that installs the new buffer returns the old one, so `buffer_` has to be declared
  // before `old_`.
  stdout_capture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  // Puts the old buffer back while `buffer_` still exists; std::cout would otherwise be left with
  // a dangling pointer.
  ~stdout_capture() { std::cout.rdbuf(old_); }
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(buffer_.str());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

 private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

}  // namespace velmora::testing

namespace velmora::indexing {

// Records in test messages.
inline void PrintTo(const indexer_snapshot& s, std::ostream* out) {
  *out << "{is_indexing " << s.is_indexing << ", total_files " << s.total_files << ", processed "
       << s.processed << ", current \"" << s.current << "\", done " << s.done << ", stop_flag "
       << s.stop_flag << "}";
}

}  // namespace velmora::indexing

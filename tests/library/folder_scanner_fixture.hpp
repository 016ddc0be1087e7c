/*
 * Gives each test a fresh schema and paths inside its own temporary folder. A test shapes the
 * library with pdf() and set_time(), runs scan(), then reads the result back from the database
 * through rows() and from the tree file through flat_paths(). The path members are read each time
 * inputs() is called, so a test can point db_path or data_dir elsewhere between scans. One status
 * object serves all scans of a test, so its counts carry over from one scan to the next.
 */
#pragma once
// What the tests of the folder scan share: the rows and times of files, and a fixture with a
// library folder, a database and a tree file of its own, which runs whole scans on its thread.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "library/folder_scanner.hpp"
#include "library/scan_status.hpp"
#include "library/tree_shape.hpp"
#include "schema/tables.hpp"
#include "support/temp_dir.hpp"

namespace velmora::library {

namespace fs = std::filesystem;

// Equality covers every column, so comparing two row lists also notices a changed id or mark.
struct file_row {
  std::int64_t id;
  std::string path;
  std::string filename;
  double mod_time;
  std::int64_t scanned;
  bool operator==(const file_row&) const = default;
};

// Follows links, as stat does. A time of 1700000000 s and 250000000 ns gives 1700000000.25.
inline double time_of(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) throw std::runtime_error("stat " + file.string());
  return static_cast<double>(info.st_mtim.tv_sec) +
         static_cast<double>(info.st_mtim.tv_nsec) * 1e-9;
}

inline void set_time(const fs::path& file, std::int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}

inline std::string shape(const json& node) { return testing::tree_shape(node); }

class folder_scanner_test : public ::testing::Test {
 protected:
  // The folder has to exist first, since the database file is created inside it.
  void SetUp() override {
    fs::create_directories(data_dir);
    schema::init_db(db_path);
  }

  // Runs one whole scan on this thread with `roots` as the settings' root list.
  scan_outcome scan(const std::vector<std::string>& roots) {
    // The scan is begun here because the worker only marks it ended.
    EXPECT_TRUE(status.begin_scan());
    scan_outcome outcome = file_scan_worker(inputs(roots), status);
    const scan_snapshot after = status.snapshot();
    EXPECT_FALSE(after.is_scanning);
    EXPECT_EQ(after.done, outcome.finished);
    return outcome;
  }

  scan_inputs inputs(const std::vector<std::string>& roots) {
    // The list is captured by copy, so the callable stays valid after the caller's vector is gone.
    return {db_path, tree_file, data_dir, [roots] { return roots; }};
  }

  std::vector<file_row> rows() {
    db::connection conn(db_path);
    db::statement select =
        conn.prepare("SELECT id, path, filename, mod_time, scanned FROM files ORDER BY id");
    std::vector<file_row> out;
    while (select.step()) {
      out.push_back({select.column_int64(0), select.column_text(1), select.column_text(2),
                     select.column_double(3), select.column_int64(4)});
    }
    return out;
  }

  std::vector<std::string> row_paths() {
    std::vector<std::string> out;
    for (const file_row& row : rows()) out.push_back(row.path);
    std::sort(out.begin(), out.end());
    return out;
  }

  json tree_file_json() { return json::parse(testing::read_file(tree_file)); }

  std::vector<std::string> flat_paths() {
    std::vector<std::string> out;
    const json file = tree_file_json();
    // Keeps the file's own order, unlike row_paths(), so tests can check the walk order.
    for (const json& entry : file.at("flat")) out.push_back(entry.at("p"));
    return out;
  }

  fs::path pdf(const std::string& relative) {
    const fs::path file = library / relative;
    testing::write_file(file, "%PDF-1.4\n");
    return file;
  }

  // Members are initialised from top to bottom and each path builds on an earlier one, so this
  // order must stay.
  testing::temp_dir dir;
  fs::path data_dir = dir / "data";
  fs::path db_path = data_dir / "library.db";
  fs::path tree_file = data_dir / "tree.json";
  fs::path library = dir / "lib";
  std::string root = library.string();
  scan_status status;
};

}  // namespace velmora::library

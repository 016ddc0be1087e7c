// What a folder scan tells and leaves when it ends or fails: its outcome, a database or tree
// file it cannot write, and its thread beside other writers and other scans.

#include "library/folder_scanner.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "library/folder_scanner_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace velmora::library {
namespace {

namespace fs = std::filesystem;

// The scan tells its outcome before the record says it ended, abandoned scans too.
TEST_F(folder_scanner_test, the_outcome_is_told_before_the_scan_is_marked_ended) {
  pdf("a.pdf");
  for (const bool abandoned : {false, true}) {
    SCOPED_TRACE(abandoned ? "abandoned" : "finished");
    if (abandoned) db_path = dir / "no such folder" / "library.db";
    scan_inputs in = inputs({root});
    bool told = false;
    in.ended = [&](const scan_outcome& outcome) {
      told = true;
      EXPECT_TRUE(status.snapshot().is_scanning);
      EXPECT_EQ(outcome.finished, !abandoned);
    };
    ASSERT_TRUE(status.begin_scan());
    file_scan_worker(in, status);
    EXPECT_TRUE(told);
  }
}

TEST_F(folder_scanner_test, database_that_cannot_be_opened_abandons_the_scan) {
  pdf("a.pdf");
  testing::write_file(tree_file, "previous");
  status.set_total_files(7);
  db_path = dir / "no such folder" / "library.db";
  const scan_outcome outcome = scan({root});
  EXPECT_FALSE(outcome.finished);
  EXPECT_FALSE(outcome.error.empty());
  EXPECT_EQ(status.snapshot().total_files, 7);
  EXPECT_EQ(testing::read_file(tree_file), "previous");
  // The next scan can start and finishes.
  db_path = data_dir / "library.db";
  EXPECT_TRUE(scan({root}).finished);
}

TEST_F(folder_scanner_test, failed_database_step_rolls_the_whole_scan_back) {
  const fs::path changed = pdf("changed.pdf");
  pdf("kept.pdf");
  const fs::path removed = pdf("removed.pdf");
  ASSERT_TRUE(scan({root}).finished);
  const std::vector<file_row> before = rows();
  const std::string tree_before = testing::read_file(tree_file);

  set_time(changed, 1'650'000'000, 0);
  fs::remove(removed);
  pdf("new.pdf");
  {
    db::connection conn(db_path);
    conn.exec(
        "CREATE TRIGGER refuse_new BEFORE INSERT ON files "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  const scan_outcome outcome = scan({root});
  EXPECT_FALSE(outcome.finished);
  EXPECT_NE(outcome.error.find("refused"), std::string::npos) << outcome.error;
  EXPECT_FALSE(status.snapshot().done);
  // The UPDATE sent before the failing insertion, and the deletion, are gone with it.
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(testing::read_file(tree_file), tree_before);
  {
    db::connection conn(db_path);
    EXPECT_FALSE(conn.in_transaction());
    conn.exec("DROP TRIGGER refuse_new");
  }
  ASSERT_TRUE(scan({root}).finished);
  EXPECT_EQ(row_paths(), (std::vector<std::string>{root + "/changed.pdf", root + "/kept.pdf",
                                                   root + "/new.pdf"}));
}

TEST_F(folder_scanner_test, the_tree_text_written_is_handed_on_and_a_failing_taker_is_passed_over) {
  pdf("a.pdf");
  std::vector<std::string> handed;
  scan_inputs in = inputs({root});
  in.tree_written = [&](std::string_view text) {
    // The tree file is in place by then.
    EXPECT_EQ(testing::read_file(tree_file), text);
    handed.emplace_back(text);
    throw std::runtime_error("the taker fails");
  };
  ASSERT_TRUE(status.begin_scan());
  EXPECT_TRUE(file_scan_worker(in, status).finished);
  EXPECT_TRUE(status.snapshot().done);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_NE(handed[0].find("a.pdf"), std::string::npos);
}

TEST_F(folder_scanner_test, tree_file_that_cannot_be_written_keeps_the_previous_one) {
  pdf("a.pdf");
  ASSERT_TRUE(scan({root}).finished);
  const std::string tree_before = testing::read_file(tree_file);
  pdf("b.pdf");
  const fs::path real_data_dir = data_dir;
  data_dir = dir / "no such folder";  // the temporary file cannot be made
  const scan_outcome outcome = scan({root});
  EXPECT_FALSE(outcome.finished);
  EXPECT_FALSE(status.snapshot().done);
  // The database step had already been committed; only the tree file is behind.
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(testing::read_file(tree_file), tree_before);
  data_dir = real_data_dir;
  ASSERT_TRUE(scan({root}).finished);
  EXPECT_EQ(flat_paths().size(), 2u);
}

TEST_F(folder_scanner_test, walk_does_not_hold_the_write_lock) {
  // A changed file in the first folder, then enough folders that the walk takes a while.
  const fs::path changed = pdf("a.pdf");
  for (int i = 0; i < 3000; ++i) fs::create_directories(library / ("d" + std::to_string(i)));
  ASSERT_TRUE(scan({root}).finished);
  set_time(changed, 1'650'000'000, 0);

  ASSERT_TRUE(status.begin_scan());
  std::thread worker([&] { file_scan_worker(inputs({root}), status); });
  // The root folder, with the changed file, is walked first; 3000 pauses take far longer.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto walking = [&] { return status.snapshot().is_scanning; };
  if (!walking()) {
    worker.join();
    FAIL() << "the walk ended too soon to test anything";
  }
  {
    db::connection other(db_path);
    other.exec("PRAGMA busy_timeout=0");  // a held write lock makes the insertion fail at once
    EXPECT_NO_THROW(other.exec("INSERT INTO favorites (path) VALUES ('written during the walk')"));
  }
  EXPECT_TRUE(walking());
  worker.join();
  EXPECT_TRUE(status.snapshot().done);
  const std::vector<file_row> after = rows();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].mod_time, 1'650'000'000.0);
}

TEST_F(folder_scanner_test, start_scan_runs_one_scan_at_a_time) {
  pdf("a.pdf");
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int calls = 0;
  scan_inputs blocking = inputs({});
  blocking.root_folders = [&] {
    std::unique_lock lock(mutex);
    ++calls;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return std::vector<std::string>{root};
  };
  ASSERT_TRUE(start_scan(status, blocking));
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return calls == 1; });
  }
  EXPECT_TRUE(status.snapshot().is_scanning);
  EXPECT_FALSE(status.snapshot().done);
  EXPECT_FALSE(start_scan(status, blocking));
  {
    const std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  testing::wait_or_abort([&] { return !status.snapshot().is_scanning; }, "the scan");
  EXPECT_TRUE(status.snapshot().done);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(rows().size(), 1u);
}

}  // namespace
}  // namespace velmora::library

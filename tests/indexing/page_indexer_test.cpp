/*
 * Runs the content indexer over generated PDFs and real SQLite files, then checks the page rows,
 * the `scanned` marks, the status record and the printed lines. A run is claimed with begin_run
 * and carried out by content_indexer_worker on the test's own thread, or started in the
 * background, where the test waits for is_indexing to fall before it checks the result. The
 * before_page hook is the way into a run: tests use it to take snapshots, ask for a stop, change
 * the database or hold the readers up at a known file and page.
 */
#include "indexing/page_indexer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <chrono>
#include <thread>

#include "indexing/library_fixture.hpp"
#include "indexing/library_health.hpp"
#include "support/pdf_maker.hpp"
#include "support/permissions.hpp"
#include "support/wait_until.hpp"

namespace velmora::indexing {
namespace {

using testing::library_fixture;
using testing::make_pdf;
using testing::page_row;
using testing::stdout_capture;

// Marks a run and runs it to its end on this thread.
void run_once(const std::filesystem::path& db, indexer_status& status,
              const indexer_options& options = {}) {
  // A failed ASSERT_TRUE returns from this helper and not from the test, so with a run still
  // claimed the worker is not called and the test goes on with the failure recorded.
  ASSERT_TRUE(status.begin_run());
  content_indexer_worker(db, status, options);
}

// One reader in step with the writer: a file is read only once the writer has finished with the
// one before it, so that a hook sees the record and the database as they stand between files.
indexer_options in_step() {
  // With a single reader and no bytes allowed for reading ahead, the counts that hooks see depend
  // on the file's index and not on thread timing.
  indexer_options options;
  options.readers = 1;
  options.read_ahead_bytes = 0;
  return options;
}

// The record after a run has ended by any path.
indexer_snapshot ended_run(int total_files, int processed, bool stop_flag) {
  return {.is_indexing = false,
          .total_files = total_files,
          .processed = processed,
          .current = "",
          .done = true,
          .stop_flag = stop_flag};
}

// Waits for a background run to end.
void wait_for_end(const indexer_status& status) {
  // Looks every 5 milliseconds for up to a minute, so a run that hangs becomes a failure instead
  // of blocking the tests.
  ASSERT_TRUE(testing::wait_until([&] { return !status.snapshot().is_indexing; },
                                  std::chrono::seconds(60), std::chrono::milliseconds(5)))
      << "run did not end";
}

// Gives each test its own folder, database and status record. Hooks capture locals of the test by
// reference, so a test that starts a background run has to wait for its end before it returns.
class page_indexer : public ::testing::Test, public library_fixture {
 protected:
  // `count` one-page files named f000.pdf..., all copies of one generated PDF.
  std::vector<std::int64_t> add_copies(int count,
                                       const std::vector<std::string>& pages = {"some page text"}) {
    auto model = dir / "model.pdf";
    // The model lies beside the lib folder and is made once. Since copy_file refuses a target that
    // exists, a test can call this once for its set of names.
    if (!std::filesystem::exists(model)) make_pdf(model, pages);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%03d.pdf", i);
      std::filesystem::copy_file(model, dir / "lib" / name);
      // The ids are returned in the order of the names. Tests rely on a file's place here being
      // the index that before_page receives.
      ids.push_back(add_file(dir / "lib" / name));
    }
    return ids;
  }
  void SetUp() override { std::filesystem::create_directories(dir / "lib"); }
  indexer_status status;
};

TEST(page_text_rule, trims_counts_code_points_and_collapses) {
  struct case_t {
    const char* name;
    std::string extracted;
    std::string expected;
  };
  // A page needs at least four characters after trimming, counted as code points: three Hebrew
  // letters are six bytes and still too short. The count comes before white space is collapsed, so
  // "a \n b" passes with five characters although its result, "a b", has three.
  const case_t cases[] = {
      {"no text", "", ""},
      {"whitespace only", " \n\t\f\n\n", ""},
      {"three characters", "abc\n\n", ""},
      {"four characters", "abcd\n\n", "abcd"},
      {"three after trimming", "  a b \n", ""},
      {"four after trimming", "  ab c \n", "ab c"},
      {"length counted before collapsing", "a \n b", "a b"},
      {"three Hebrew letters, six bytes", "\u05d0\u05d1\u05d2\n", ""},
      {"four Hebrew letters", "\u05e9\u05dc\u05d5\u05dd\n", "\u05e9\u05dc\u05d5\u05dd"},
      {"wide whitespace runs", "x\u00a0\u2003y \f\u3000 z\n\n", "x y z"},
      {"lines joined", "first line\nsecond line\n\nnext block\n\n",
       "first line second line next block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_text_of(c.extracted), c.expected);
  }
}

TEST_F(page_indexer, reads_a_library_with_good_and_bad_files) {
  auto lib = dir / "lib";
  // Of the six pages, the second is empty, the third blank and the fourth one character too short.
  // The other rows must keep their real page numbers 1, 5 and 6 and not be numbered anew.
  make_pdf(lib / "good.pdf", {"First page text", "", " \n ", "abc", "abcd", "Last  page\nhere"});
  testing::write_file(lib / "text.pdf", "not a pdf at all");
  make_pdf(lib / "locked.pdf", {"secret page text"}, {.user_password = "pw"});
  std::int64_t good = add_file(lib / "good.pdf");
  std::int64_t text = add_file(lib / "text.pdf");
  std::int64_t locked = add_file(lib / "locked.pdf");
  std::int64_t missing = add_file(lib / "missing.pdf");
  // Rows from an earlier indexing of a file that now fails must go.
  exec("INSERT INTO pages (rowid, file_id, page_num, content) VALUES (" +
       std::to_string(text << 20 | 1) + ", " + std::to_string(text) + ", 1, 'stale text')");

  stdout_capture out;
  run_once(db_path, status);

  EXPECT_EQ(rows_of(good),
            (std::vector<page_row>{
                {good, 1, "First page text"}, {good, 5, "abcd"}, {good, 6, "Last page here"}}));
  // Files that fail are marked as indexed too, so later runs do not try them again. Their rows
  // must be gone, including the stale one stored above.
  for (auto id : {good, text, locked, missing}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(is_indexed(id), 1);
    if (id != good) {
      EXPECT_TRUE(rows_of(id).empty());
    }
  }
  auto lines = out.lines();
  // One line for each failing file, in the order of the files. Where the end of the message comes
  // from a library or the system, the test compares the beginning alone.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Skipped reading text.pdf: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "Skipped reading locked.pdf: the document needs a password to be read");
  EXPECT_EQ(lines[2].rfind("Skipped reading missing.pdf: ", 0), 0u) << lines[2];

  auto s = status.snapshot();
  // Files that could not be read count as processed, so the run still ends at 4 of 4.
  EXPECT_EQ(s, ended_run(4, 4, false));
}

TEST_F(page_indexer, damaged_file_is_marked_with_what_it_gave) {
  testing::make_damaged_pdf(dir / "lib" / "damaged.pdf", 0.5);
  std::int64_t id = add_file(dir / "lib" / "damaged.pdf");
  stdout_capture out;
  run_once(db_path, status);
  EXPECT_EQ(is_indexed(id), 1);
  // How much can be recovered from the damaged file is left open, and so is whether a line is
  // printed. Any line that does appear must name this file.
  for (const auto& line : out.lines())
    EXPECT_EQ(line.rfind("Skipped reading damaged.pdf: ", 0), 0u) << line;
}

TEST_F(page_indexer, failing_page_keeps_the_pages_before_it) {
  // Page 5 needs far more memory than the cap allows; the file after it is read as usual.
  std::string heavy;
  // Gives 400 lines of 304 characters each, 121,600 in all, on a single page.
  for (int line = 0; line < 400; ++line) heavy += std::string(300, 'x') + " yy\n";
  make_pdf(dir / "lib" / "heavy.pdf",
           {"page one text", "page two text", "p3", "page four text", heavy, "page six"});
  make_pdf(dir / "lib" / "after.pdf", {"after text"});
  std::int64_t heavy_id = add_file(dir / "lib" / "heavy.pdf");
  std::int64_t after_id = add_file(dir / "lib" / "after.pdf");
  indexer_options options;
  options.document_limits.max_memory = std::size_t{6} << 20;
  stdout_capture out;
  run_once(db_path, status, options);
  // Page 3 is missing because "p3" has two characters, too few for a row. Page 6 is missing
  // because the reading ended at page 5, while the rows gained before that are kept.
  EXPECT_EQ(rows_of(heavy_id), (std::vector<page_row>{{heavy_id, 1, "page one text"},
                                                      {heavy_id, 2, "page two text"},
                                                      {heavy_id, 4, "page four text"}}));
  EXPECT_EQ(is_indexed(heavy_id), 1);
  // The limit applies to each document, so the failure of one must not use up the memory of the
  // next.
  EXPECT_EQ(rows_of(after_id), (std::vector<page_row>{{after_id, 1, "after text"}}));
  EXPECT_EQ(out.lines(),
            (std::vector<std::string>{
                "Skipped reading heavy.pdf: document needs more than 6 MB of memory"}));
}

// With no rows in `files` the run still has to set done, or whoever watches the record would wait
// forever.
TEST_F(page_indexer, empty_task_list_ends_at_once) {
  stdout_capture out;
  run_once(db_path, status);
  EXPECT_EQ(status.snapshot(), ended_run(0, 0, false));
  EXPECT_TRUE(out.lines().empty());
}

TEST_F(page_indexer, record_shows_each_file_while_it_is_read) {
  auto ids = add_copies(3);
  std::vector<indexer_snapshot> seen;
  indexer_options options = in_step();
  // The files have one page each, so the hook fires once for each file. `processed` then equals
  // the index, since the file being read is not yet counted.
  options.before_page = [&](std::size_t, int) { seen.push_back(status.snapshot()); };
  run_once(db_path, status, options);
  ASSERT_EQ(seen.size(), 3u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(seen[i].is_indexing);
    EXPECT_FALSE(seen[i].done);
    EXPECT_EQ(seen[i].total_files, 3);
    EXPECT_EQ(seen[i].processed, static_cast<int>(i));
    EXPECT_EQ(seen[i].current, "f00" + std::to_string(i) + ".pdf");
  }
}

TEST_F(page_indexer, batches_are_written_after_50_100_and_the_last_file) {
  add_copies(120);
  std::map<std::size_t, std::int64_t> indexed_when_read;
  indexer_options options = in_step();
  options.before_page = [&](std::size_t i, int) {
    // The samples sit on both sides of each batch limit. While file 49 is read nothing is marked,
    // and at file 50 the first fifty are. At 119 the count is still 100, as the last twenty are
    // written when the list ends. The hook counts on its own connection, so it sees committed work
    // alone.
    if (i == 0 || i == 49 || i == 50 || i == 99 || i == 100 || i == 119)
      indexed_when_read[i] = count("SELECT count(*) FROM files WHERE scanned=1");
  };
  run_once(db_path, status, options);
  EXPECT_EQ(indexed_when_read, (std::map<std::size_t, std::int64_t>{
                                   {0, 0}, {49, 0}, {50, 50}, {99, 50}, {100, 100}, {119, 100}}));
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE scanned=1"), 120);
  EXPECT_EQ(count("SELECT count(*) FROM pages"), 120);
}

TEST_F(page_indexer, stop_inside_a_document_keeps_its_batch_unwritten) {
  auto ids = add_copies(200, {"page one text", "page two text", "page three text"});
  indexer_options options = in_step();
  options.before_page = [&](std::size_t i, int page) {
    // The stop falls in the middle of the second batch. Files 0 to 49 are already written, while
    // files 50 to 79 were read whole but are dropped with their batch and wait for the next run.
    if (i == 80 && page == 2) status.request_stop();
  };
  run_once(db_path, status, options);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(is_indexed(ids[i]), i < 50 ? 1 : 0);
    EXPECT_EQ(rows_of(ids[i]).size(), i < 50 ? 3u : 0u);
  }
  // The file cut short counts as processed: index 80 is the 81st file.
  EXPECT_EQ(status.snapshot(), ended_run(200, 81, true));
}

// The page read before the stop must not be stored, as a partial text marked as indexed would not
// be completed later. The record still ends with the file counted and done set.
TEST_F(page_indexer, stop_cutting_short_the_only_file) {
  auto ids = add_copies(1, {"page one text", "page two text"});
  indexer_options options;
  options.before_page = [&](std::size_t, int page) {
    if (page == 2) status.request_stop();
  };
  run_once(db_path, status, options);
  EXPECT_EQ(is_indexed(ids[0]), 0);
  EXPECT_TRUE(rows_of(ids[0]).empty());
  auto s = status.snapshot();
  EXPECT_EQ(s.processed, 1);
  EXPECT_TRUE(s.done);
}

TEST_F(page_indexer, stop_before_the_first_file_reads_nothing) {
  auto ids = add_copies(3);
  // The run is claimed before the stop is requested, because starting a run clears an earlier
  // stop. The worker still lists its three files, which is why the total is 3, but opens none.
  ASSERT_TRUE(status.begin_run());
  status.request_stop();
  content_indexer_worker(db_path, status);
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE scanned=1"), 0);
  auto s = status.snapshot();
  EXPECT_EQ(s.total_files, 3);
  EXPECT_EQ(s.processed, 0);
  EXPECT_TRUE(s.done);
  EXPECT_TRUE(s.stop_flag);
}

TEST_F(page_indexer, stop_while_idle_then_start_runs_as_usual) {
  auto ids = add_copies(2);
  // With no run to end, the request sets the flag and nothing else. The next start has to clear
  // it, or that run would stop before its first file.
  status.request_stop();
  auto idle = status.snapshot();
  EXPECT_TRUE(idle.stop_flag);
  EXPECT_FALSE(idle.is_indexing);
  EXPECT_FALSE(idle.done);
  start_indexing(db_path, status);
  wait_for_end(status);
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE scanned=1"), 2);
  EXPECT_FALSE(status.snapshot().stop_flag);
}

TEST_F(page_indexer, second_start_while_running_starts_no_second_run) {
  add_copies(5);
  std::atomic<int> first_pages{0};
  std::atomic<bool> release{false};
  indexer_options options;
  // Holds the readers until `release` is set, so the first run is certainly still going when the
  // other starts are tried. The wait has a limit of its own, so a test that fails cannot hang
  // here.
  options.before_page = [&](std::size_t i, int) {
    if (i == 0) ++first_pages;
    testing::wait_until([&] { return release.load(); }, std::chrono::seconds(60),
                        std::chrono::milliseconds(1));
  };
  start_indexing(db_path, status, options);
  start_indexing(db_path, status, options);
  // The function below start_indexing is called directly as well, since it too must refuse while a
  // run is claimed.
  start_indexer_thread(db_path, status, options);
  release = true;
  wait_for_end(status);
  // A second run would have read the first file again.
  EXPECT_EQ(first_pages.load(), 1);
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE scanned=1"), 5);
}

TEST_F(page_indexer, failed_batch_leaves_its_files_for_the_next_run) {
  auto ids = add_copies(120);
  indexer_options options = in_step();
  // The table disappears while the first batch is being read and returns during the second, after
  // the first has failed to write. This needs the reader in step: reading ahead could reach file
  // 60 before the first batch is written, and the table would be back in time.
  options.before_page = [&](std::size_t i, int) {
    if (i == 10) exec("DROP TABLE pages");
    if (i == 60)
      exec("CREATE VIRTUAL TABLE pages USING fts5(file_id UNINDEXED, page_num UNINDEXED, content)");
  };
  {
    stdout_capture out;
    run_once(db_path, status, options);
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"DB Batch Error: no such table: pages"}));
  }
  // The whole first batch stays unindexed and the later files are unaffected. With one page each,
  // 120 less 50 leaves 70 rows.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(is_indexed(ids[i]), i < 50 ? 0 : 1) << i;
  EXPECT_EQ(count("SELECT count(*) FROM pages"), 70);
  run_once(db_path, status);
  // The next run takes up exactly the fifty files of the failed batch.
  EXPECT_EQ(status.snapshot().total_files, 50);
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE scanned=1"), 120);
  EXPECT_EQ(count("SELECT count(*) FROM pages"), 120);
}

TEST_F(page_indexer, missing_database_ends_the_run_with_a_worker_error) {
  stdout_capture out;
  ASSERT_TRUE(status.begin_run());
  // SQLite can create a missing file but not a missing folder, so opening the database fails. The
  // worker must report this in one line and still end the run, or no later run could begin.
  content_indexer_worker(dir / "no-such-folder" / "library.db", status);
  auto lines = out.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Index Worker Error: ", 0), 0u) << lines[0];
  auto s = status.snapshot();
  EXPECT_TRUE(s.done);
  EXPECT_FALSE(s.is_indexing);
}

TEST_F(page_indexer, reindexing_replaces_a_files_rows_at_once) {
  auto path = dir / "lib" / "doc.pdf";
  make_pdf(path, {"old text one", "old text two"});
  std::int64_t id = add_file(path, 1.0);
  std::int64_t other = add_file(dir / "lib" / "other.pdf", 1.0);
  make_pdf(dir / "lib" / "other.pdf", {"other document"});
  run_once(db_path, status);
  ASSERT_EQ(rows_of(id).size(), 2u);

  make_pdf(path, {"new text one", "new text two", "new text three"});
  exec("UPDATE files SET mod_time=2.0, scanned=0 WHERE id=" + std::to_string(id));
  // A reader that polls during the run sees the old rows or the new ones, never a mix.
  std::atomic<bool> running{true};
  std::atomic<int> mixed{0};
  // The polling thread has its own connection and so sees committed states alone. It counts what
  // it finds wrong instead of asserting, and the test checks the count after the join.
  std::thread reader([&] {
    db::connection conn(db_path);
    auto st = conn.prepare(
        "SELECT sum(content LIKE 'old%'), sum(content LIKE 'new%') FROM pages WHERE file_id=?");
    while (running) {
      st.bind(1, id);
      if (st.step()) {
        auto olds = st.column_int64(0), news = st.column_int64(1);
        // Two old rows or three new ones are the allowed states. A moment with neither counts as a
        // mix too, so deleting the old rows and adding the new ones must be one transaction.
        if (!((olds == 2 && news == 0) || (olds == 0 && news == 3))) ++mixed;
      }
      // Ends the statement's read, so that the next round sees the newest commit and not the same
      // snapshot again.
      st.reset();
    }
  });
  run_once(db_path, status);
  running = false;
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(rows_of(id),
            (std::vector<page_row>{
                {id, 1, "new text one"}, {id, 2, "new text two"}, {id, 3, "new text three"}}));
  EXPECT_EQ(rows_of(other).size(), 1u);
  // A row's rowid is the file's id shifted left by 20 bits plus the page number. For id 1 the
  // range is 1048576 to 1048579, and pages 1 to 3 take the last three places.
  EXPECT_EQ(count("SELECT count(*) FROM pages WHERE rowid BETWEEN " + std::to_string(id << 20) +
                  " AND " + std::to_string((id << 20) + 3)),
            3);
}

// A file that another program holds (here: whose permissions refuse reading, which is how the
// system answers for a file held without sharing) is not marked damaged for good: it keeps the
// rows of its last reading, stays unindexed, its health says busy, and the first run after it
// opens again reads it.
TEST_F(page_indexer, busy_file_keeps_its_rows_and_is_read_once_it_opens) {
  const auto path = dir / "lib" / "busy.pdf";
  make_pdf(path, {"first edition text"});
  const std::int64_t id = add_file(path, 1.0);
  const std::int64_t other = add_file(dir / "lib" / "other.pdf", 1.0);
  make_pdf(dir / "lib" / "other.pdf", {"another document"});
  run_once(db_path, status);
  const std::vector<page_row> first = rows_of(id);
  ASSERT_EQ(first.size(), 1u);

  make_pdf(path, {"second edition text"});
  exec("UPDATE files SET mod_time=2.0, scanned=0 WHERE id=" + std::to_string(id));
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // Two runs show that the busy state lasts: a second failed attempt must neither mark the file
  // nor remove its old rows.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1) + " while it is held");
    // The readers are threads of this one, and take its capabilities with them.
    const testing::permissions_held held;
    // A process with the right to override permissions would open the file anyway, and the checks
    // below would then test nothing.
    ASSERT_TRUE(held.active());
    stdout_capture out;
    run_once(db_path, status);
    EXPECT_EQ(rows_of(id), first);
    EXPECT_EQ(is_indexed(id), 0);
    const library_health health = read_library_health(db_path);
    // Busy files have a list of their own in the report, apart from the files with a lasting
    // reason.
    ASSERT_EQ(health.busy.size(), 1u);
    EXPECT_EQ(health.busy[0].path, path.generic_string());
    EXPECT_TRUE(health.files.empty()) << "counted as damaged";
    EXPECT_EQ(health.count(health_reason::damaged), 0);
    ASSERT_EQ(out.lines().size(), 1u);
    EXPECT_EQ(out.lines()[0].rfind("Skipped reading busy.pdf: ", 0), 0u) << out.lines()[0];
  }
  EXPECT_EQ(is_indexed(other), 1);

  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  run_once(db_path, status);
  EXPECT_EQ(rows_of(id), (std::vector<page_row>{{id, 1, "second edition text"}}));
  EXPECT_EQ(is_indexed(id), 1);
  EXPECT_TRUE(read_library_health(db_path).busy.empty());
}

// Page rows whose file has left the library are counted, in either row layout, and a reset
// removes them.
TEST_F(page_indexer, page_rows_of_no_file_are_counted_until_a_reset) {
  const std::vector<std::int64_t> ids = add_copies(3, {"page one text", "page two text"});
  run_once(db_path, status);
  EXPECT_EQ(read_library_health(db_path).orphan_pages, 0);
  exec("DELETE FROM files WHERE id=" + std::to_string(ids[1]));
  // A row as libraries stored them before rowids held file ids: its file is long gone.
  exec("INSERT INTO pages (rowid, file_id, page_num, content) VALUES (7, 999, 1, 'older row')");
  exec("INSERT INTO pages (rowid, file_id, page_num, content) VALUES (8, " +
       std::to_string(ids[0]) + ", 3, 'older row of a file still there')");
  // The two pages of the deleted file and the row of file 999 make three. Row 8 does not count:
  // its rowid is of the older kind, but the file it names still exists.
  EXPECT_EQ(read_library_health(db_path).orphan_pages, 3);
  // The reset also starts a new run, so the rows are checked after that run has ended.
  ASSERT_TRUE(clear_index(db_path, status).ok());
  wait_for_end(status);
  EXPECT_EQ(read_library_health(db_path).orphan_pages, 0);
  // Two files of two pages remain. Row 8 has gone as well, since the reset empties the table and
  // does not pick out orphans.
  EXPECT_EQ(count("SELECT count(*) FROM pages"), 4);
}

TEST_F(page_indexer, file_changed_while_read_stays_unindexed) {
  auto ids = add_copies(3);
  indexer_options options;
  // The change arrives between the start of the reading and its writing. Marking the file then
  // would tie the text of the old version to the new modification time, and the new content would
  // not be read.
  options.before_page = [&](std::size_t i, int) {
    // A scan finds a new modification time for the second file while the run reads it.
    if (i == 1)
      exec("UPDATE files SET mod_time=mod_time+1, scanned=0 WHERE id=" + std::to_string(ids[1]));
  };
  run_once(db_path, status, options);
  EXPECT_EQ(is_indexed(ids[0]), 1);
  EXPECT_EQ(is_indexed(ids[1]), 0);
  EXPECT_EQ(is_indexed(ids[2]), 1);
  run_once(db_path, status);
  // The second run finds this one file, and its row count of 1 shows that nothing was stored
  // twice.
  EXPECT_EQ(status.snapshot().total_files, 1);
  EXPECT_EQ(is_indexed(ids[1]), 1);
  EXPECT_EQ(rows_of(ids[1]).size(), 1u);
}

TEST_F(page_indexer, clear_index_during_a_run_waits_and_starts_afresh) {
  auto ids = add_copies(120);
  // A row that no run writes: the reset must drop it with the table.
  exec("INSERT INTO pages (file_id, page_num, content) VALUES (9999, 1, 'stray row')");
  std::atomic<bool> slow{true};
  indexer_options options;
  // A short pause keeps the test quick.
  options.reset_pause = std::chrono::milliseconds(50);
  options.before_page = [&](std::size_t, int) {
    // Slows the first run down so that the reset meets it at work, which the check of is_indexing
    // below confirms. The flag is atomic because the hook reads it while the test's thread clears
    // it.
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  start_indexing(db_path, status, options);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(status.snapshot().is_indexing);
  const reset_outcome outcome = clear_index(db_path, status, options);
  EXPECT_EQ(outcome.failure, std::nullopt);
  // When clear_index returns, the old run has ended and the new one is already claimed, with the
  // stop that ended the old one cleared.
  auto after = status.snapshot();
  EXPECT_TRUE(after.is_indexing);
  EXPECT_FALSE(after.stop_flag);
  slow = false;
  wait_for_end(status);
  EXPECT_EQ(count("SELECT count(*) FROM pages WHERE file_id=9999"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM pages"), 120);
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE scanned=1"), 120);
  // All 120 files are in the new run, including those the first had finished, so the reset must
  // also take back their marks.
  EXPECT_EQ(status.snapshot().total_files, 120);
}

TEST_F(page_indexer, clear_index_failure_answers_the_error_and_keeps_the_stop) {
  library_fixture other;  // a folder with no database in it
  // The folder `gone` is not there, so the database cannot be opened and the reset fails before it
  // changes anything.
  auto missing = other.dir / "gone" / "library.db";
  indexer_options options;
  options.reset_pause = std::chrono::milliseconds(1);
  const reset_outcome outcome = clear_index(missing, status, options);
  // `failure` holds a message when the reset went wrong and is empty otherwise, so it is read only
  // after this check.
  ASSERT_FALSE(outcome.ok());
  EXPECT_FALSE(outcome.failure->empty());
  auto s = status.snapshot();
  // The stop requested by the reset stays set, as no new run was started to clear it.
  EXPECT_TRUE(s.stop_flag);
  EXPECT_FALSE(s.is_indexing);
  // Runs may begin again after the failed reset.
  EXPECT_TRUE(status.begin_run());
  // Gives back the claim made just above, since no worker runs here to do it.
  status.end_run();
}

}  // namespace
}  // namespace velmora::indexing

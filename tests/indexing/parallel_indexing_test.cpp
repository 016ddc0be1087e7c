// Runs with several readers: what they store and show is what one reader stores and shows, in
// the same batches; stops and resets keep their meaning; a slow document holds back neither the
// order of the batches nor the memory bound; the writer's observers see each batch inside its
// transaction.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "indexing/library_fixture.hpp"
#include "indexing/page_indexer.hpp"
#include "support/pdf_maker.hpp"
#include "support/wait_until.hpp"

namespace velmora::indexing {
namespace {

using namespace std::chrono_literals;
using testing::library_fixture;
using testing::make_pdf;
using testing::stdout_capture;

// Every batch the writer writes, one line each: the file ids and the rows' rowids.
class batch_recorder : public batch_observer {
 public:
  void batch_written(db::connection&, const batch_contents& batch) override {
    std::string line = "files";
    for (const auto& f : batch.files) line += " " + std::to_string(f.file_id);
    line += " | rows";
    for (const auto& f : batch.files)
      for (const auto& r : f.reading.rows)
        line += " " + std::to_string(page_rowid(r.file_id, r.page_number));
    batches.push_back(line);
  }
  void index_cleared(db::connection&) override { batches.push_back("cleared"); }

  // Written on the writer's thread, read once the run has ended.
  std::vector<std::string> batches;
};

// What a run leaves behind, in a form that compares as a whole.
struct run_outcome {
  std::vector<std::string> pages;  // "rowid file page: text", by rowid
  std::vector<std::string> files;  // "id scanned", by id
  indexer_snapshot record;
  std::vector<std::string> lines;
  std::vector<std::string> batches;
};

std::vector<std::string> query_lines(const std::filesystem::path& db, std::string_view sql) {
  db::connection conn(db);
  auto st = conn.prepare(sql);
  std::vector<std::string> lines;
  while (st.step()) lines.push_back(st.column_text(0));
  return lines;
}

// Runs the worker to its end on this thread over the library at `db`.
run_outcome run_over(const std::filesystem::path& db, indexer_status& status,
                     indexer_options options) {
  auto recorder = std::make_shared<batch_recorder>();
  options.observers.push_back(recorder);
  run_outcome outcome;
  {
    stdout_capture out;
    EXPECT_TRUE(status.begin_run());
    content_indexer_worker(db, status, options);
    outcome.lines = out.lines();
  }
  outcome.pages = query_lines(db,
                              "SELECT rowid || ' ' || file_id || ' ' || page_num || ': ' || content"
                              " FROM pages ORDER BY rowid");
  outcome.files = query_lines(db, "SELECT id || ' ' || scanned FROM files ORDER BY id");
  outcome.record = status.snapshot();
  outcome.batches = recorder->batches;
  return outcome;
}

void expect_same(const run_outcome& got, const run_outcome& want) {
  EXPECT_EQ(got.pages, want.pages);
  EXPECT_EQ(got.files, want.files);
  EXPECT_EQ(got.record, want.record);
  EXPECT_EQ(got.lines, want.lines);
  EXPECT_EQ(got.batches, want.batches);
}

// A page of text that names its file and page, so that a row in the wrong place shows.
std::string page_text(int file, int page) {
  return "file " + std::to_string(file) + " page " + std::to_string(page) + " text";
}

// Reader settings compared with one reader: several readers that cut documents into ranges of
// two pages and have little room ahead of the writer, and readers that may only read the file the
// writer waits for.
struct reader_setting {
  const char* name;
  std::size_t readers;
  std::optional<std::size_t> read_ahead_bytes;
  int pages_per_piece;
};
const reader_setting parallel_settings[] = {
    {"4 readers, ranges of 2 pages, 2 KB ahead", 4, 2048, 2},
    {"3 readers, nothing ahead", 3, 0, 2},
    {"8 readers, default room", 8, std::nullopt, 3},
};

indexer_options options_for(const reader_setting& s) {
  indexer_options options;
  options.readers = s.readers;
  options.read_ahead_bytes = s.read_ahead_bytes;
  options.pages_per_piece = s.pages_per_piece;
  return options;
}

class parallel_indexing : public ::testing::Test, public library_fixture {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir / "lib"); }

  // A library of `count` files in task order: mostly short documents, with long ones that
  // readers cut into ranges, pages without text and every kind of file that fails.
  void make_library(int count) {
    std::string heavy;
    for (int line = 0; line < 400; ++line) heavy += std::string(300, 'x') + " yy\n";
    for (int i = 0; i < count; ++i) {
      const auto path = dir / "lib" / ("f" + std::to_string(i) + ".pdf");
      std::vector<std::string> pages;
      if (i == 5) {
        make_pdf(path, {page_text(i, 1)}, {.user_password = "pw"});
      } else if (i == 17) {
        testing::write_file(path, "not a pdf at all");
      } else if (i == 23) {
        // missing: no file at all
      } else if (i == 31) {
        testing::make_damaged_pdf(path, 0.5);
      } else if (i == 44) {
        testing::write_file(path, "");
      } else if (i == 52) {
        // Page 4 needs more memory than the cap: the pages before it stay, none after it.
        make_pdf(path, {page_text(i, 1), "p2", page_text(i, 3), heavy, page_text(i, 5),
                        page_text(i, 6), page_text(i, 7)});
      } else if (i == 66) {
        // Damaged: claims billions of pages and holds one, whose row stays.
        testing::write_file(path, testing::pdf_claiming_pages(9999999999));
      } else if (i == 61) {
        make_pdf(path, {"", "ab", " \n "});
      } else if (i % 10 == 3) {
        for (int p = 1; p <= 7; ++p) pages.push_back(p == 4 ? "" : page_text(i, p));
        make_pdf(path, pages);
      } else {
        for (int p = 1; p <= 1 + i % 3; ++p) pages.push_back(page_text(i, p));
        make_pdf(path, pages);
      }
      ids.push_back(add_file(path));
    }
  }

  // A copy of the library as it stands, for a second run from the same start.
  std::filesystem::path copy_library(const std::string& name) {
    const auto copy = dir / name;
    std::filesystem::copy_file(db_path, copy);
    return copy;
  }

  indexer_options common_options() {
    indexer_options options;
    options.document_limits.max_memory = std::size_t{6} << 20;
    return options;
  }

  // A hook for `before_page` that acts on the run over `db` with the record `status`.
  using hook_maker = std::function<std::function<void(std::size_t, int)>(
      const std::filesystem::path& db, indexer_status& status)>;

  // Runs one reader over the library, then each of the parallel settings over a copy of the
  // library as it stood before, each with its own hook, and expects every run to leave what the
  // one reader left. Returns the one reader's outcome.
  run_outcome expect_parallel_runs_alike(const hook_maker& hook) {
    const auto start = copy_library("start.db");
    indexer_status one_status;
    indexer_options one = common_options();
    one.readers = 1;
    one.before_page = hook(db_path, one_status);
    const run_outcome want = run_over(db_path, one_status, one);
    for (const auto& setting : parallel_settings) {
      SCOPED_TRACE(setting.name);
      const auto db = dir / (std::string("run-") + std::to_string(setting.readers) + ".db");
      std::filesystem::copy_file(start, db, std::filesystem::copy_options::overwrite_existing);
      indexer_status status;
      indexer_options options = options_for(setting);
      options.document_limits = one.document_limits;
      options.before_page = hook(db, status);
      expect_same(run_over(db, status, options), want);
    }
    return want;
  }

  std::vector<std::int64_t> ids;
};

TEST_F(parallel_indexing, stores_and_shows_what_one_reader_does) {
  make_library(130);
  const std::int64_t changed = ids[77];
  // A scan finds a new modification time for one file while the run reads it.
  const run_outcome want = expect_parallel_runs_alike([changed](const auto& db, auto&) {
    return [db, changed](std::size_t task, int page) {
      if (task == 77 && page == 1)
        db::connection(db).exec("UPDATE files SET mod_time=mod_time+1, scanned=0 WHERE id=" +
                                std::to_string(changed));
    };
  });
  // What one reader gives, in outline: three batches, one line per failing file, the changed
  // file left to be read again.
  EXPECT_EQ(want.batches.size(), 3u);
  EXPECT_GE(want.lines.size(), 5u);
  EXPECT_EQ(want.record.processed, 130);
  EXPECT_EQ(is_indexed(changed), 0);
}

TEST_F(parallel_indexing, a_stop_in_the_middle_ends_the_run_where_one_reader_would) {
  make_library(130);
  // The stop comes while the 81st file is read, once the writer has finished the 80 before it.
  const run_outcome want = expect_parallel_runs_alike([](const auto&, indexer_status& status) {
    return [&status](std::size_t task, int page) {
      if (task != 80 || page != 2) return;
      testing::wait_until([&status] { return status.snapshot().processed >= 80; }, 60s, 1ms);
      status.request_stop();
    };
  });
  EXPECT_EQ(want.record.processed, 81);
  EXPECT_TRUE(want.record.stop_flag);
  EXPECT_EQ(want.batches.size(), 1u);
}

// Waits for a background run to end.
void wait_for_end(const indexer_status& status) {
  ASSERT_TRUE(testing::wait_until([&] { return !status.snapshot().is_indexing; }, 120s, 5ms))
      << "run did not end";
}

TEST_F(parallel_indexing, a_stop_keeps_whole_batches_and_the_next_run_reads_the_rest) {
  make_library(200);
  indexer_status status;
  indexer_options options = common_options();
  options.readers = 4;
  options.pages_per_piece = 2;
  options.before_page = [](std::size_t, int) { std::this_thread::sleep_for(1ms); };
  {
    stdout_capture out;
    start_indexing(db_path, status, options);
    testing::wait_until([&] { return status.snapshot().processed >= 60; }, 60s, 2ms);
    status.request_stop();
    wait_for_end(status);
  }
  const indexer_snapshot stopped = status.snapshot();
  EXPECT_TRUE(stopped.done);
  EXPECT_TRUE(stopped.stop_flag);
  EXPECT_EQ(stopped.current, "");
  EXPECT_GE(stopped.processed, 60);
  EXPECT_LT(stopped.processed, 200);
  // Whole batches only, and only batches of files the run had finished: the first 50 or 100
  // files in task order, with their rows, and none of the rest.
  const std::int64_t indexed = count("SELECT count(*) FROM files WHERE scanned=1");
  EXPECT_TRUE(indexed == 50 || indexed == 100) << indexed;
  EXPECT_LE(indexed, stopped.processed);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == 77) continue;
    EXPECT_EQ(is_indexed(ids[i]), static_cast<std::int64_t>(i) < indexed ? 1 : 0);
    if (static_cast<std::int64_t>(i) >= indexed) {
      EXPECT_TRUE(rows_of(ids[i]).empty());
    }
  }

  options.before_page = nullptr;
  {
    stdout_capture out;
    start_indexing(db_path, status, options);
    wait_for_end(status);
  }
  EXPECT_EQ(status.snapshot().total_files, 200 - indexed);
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE scanned=1"), 200);
  EXPECT_EQ(rows_of(ids[13]).size(), 6u);
  EXPECT_EQ(rows_of(ids[52]).size(), 2u);
}

TEST_F(parallel_indexing, a_reset_during_a_run_waits_for_its_readers_and_starts_afresh) {
  make_library(120);
  exec("INSERT INTO pages (file_id, page_num, content) VALUES (9999, 1, 'stray row')");
  indexer_status status;
  std::atomic<bool> slow{true};
  indexer_options options = common_options();
  options.readers = 4;
  options.pages_per_piece = 2;
  options.reset_pause = 20ms;
  options.before_page = [&](std::size_t, int) {
    if (slow) std::this_thread::sleep_for(2ms);
  };
  auto recorder = std::make_shared<batch_recorder>();
  options.observers.push_back(recorder);
  stdout_capture out;
  start_indexing(db_path, status, options);
  testing::wait_until([&] { return status.snapshot().processed >= 10; }, 60s, 2ms);
  EXPECT_EQ(clear_index(db_path, status, options).failure, std::nullopt);
  EXPECT_TRUE(status.snapshot().is_indexing);
  EXPECT_FALSE(status.snapshot().stop_flag);
  slow = false;
  wait_for_end(status);
  EXPECT_EQ(count("SELECT count(*) FROM pages WHERE file_id=9999"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE scanned=1"), 120);
  EXPECT_EQ(status.snapshot().total_files, 120);
  EXPECT_EQ(rows_of(ids[13]).size(), 6u);
  // The reset told the observers inside its transaction, between the two runs' batches.
  const auto cleared = std::find(recorder->batches.begin(), recorder->batches.end(), "cleared");
  ASSERT_NE(cleared, recorder->batches.end());
  EXPECT_EQ(recorder->batches.end() - cleared, 4);
}

TEST_F(parallel_indexing, a_slow_document_keeps_the_batch_order_and_the_memory_bound) {
  const int file_count = 120;
  const std::string text(200, 'w');
  make_pdf(dir / "lib" / "slow.pdf", {text, text, text});
  ids.push_back(add_file(dir / "lib" / "slow.pdf"));
  make_pdf(dir / "lib" / "fast.pdf", {text});
  for (int i = 1; i < file_count; ++i) {
    const auto path = dir / "lib" / ("fast" + std::to_string(i) + ".pdf");
    std::filesystem::copy_file(dir / "lib" / "fast.pdf", path);
    ids.push_back(add_file(path));
  }
  const std::size_t read_ahead = 4096;
  const std::size_t readers = 4;
  std::mutex seen_mutex;
  std::size_t furthest = 0;  // the furthest task whose reading has begun, guarded by seen_mutex
  auto furthest_now = [&] {
    std::lock_guard lock(seen_mutex);
    return furthest;
  };
  std::size_t furthest_while_slow = 0;
  indexer_options options;
  options.readers = readers;
  options.read_ahead_bytes = read_ahead;
  options.before_page = [&](std::size_t task, int page) {
    {
      std::lock_guard lock(seen_mutex);
      furthest = std::max(furthest, task);
    }
    if (task != 0 || page != 2) return;
    // The first document stops here until the other readers have gone as far as they may: no
    // new file begun for 300 ms.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::size_t last = furthest_now();
    auto quiet_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      const std::size_t now = furthest_now();
      if (now != last) {
        last = now;
        quiet_since = std::chrono::steady_clock::now();
      } else if (last > 0 && std::chrono::steady_clock::now() - quiet_since > 300ms) {
        break;
      }
    }
    furthest_while_slow = furthest_now();
  };
  indexer_status status;
  const run_outcome outcome = run_over(db_path, status, options);

  // The others read ahead of the slow document, but only as far as the bound lets them: the rows
  // of the files begun fit within it, but for one page per reader.
  const std::size_t per_file = held_bytes_of(page_row{1, 1, text});
  EXPECT_GE(furthest_while_slow, 1u);
  EXPECT_LE(furthest_while_slow, read_ahead / per_file + readers + 1);
  // The batches come in task order all the same.
  std::vector<std::string> expected;
  for (int first : {0, 50, 100}) {
    std::string line = "files";
    std::string rows;
    for (int i = first; i < std::min(file_count, first + 50); ++i) {
      line += " " + std::to_string(ids[i]);
      for (int page = 1; page <= (i == 0 ? 3 : 1); ++page)
        rows += " " + std::to_string(page_rowid(ids[i], page));
    }
    expected.push_back(line + " | rows" + rows);
  }
  EXPECT_EQ(outcome.batches, expected);
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE scanned=1"), file_count);
}

// A writer of derived data: one row per page row, with the same rowid, in a table of its own.
class derived_table : public batch_observer {
 public:
  void batch_written(db::connection& conn, const batch_contents& batch) override {
    if (++batches == fail_batch) throw std::runtime_error("derived index full");
    auto remove = conn.prepare("DELETE FROM derived WHERE rowid BETWEEN ? AND ?");
    for (const auto& f : batch.files) {
      remove.bind(1, page_rowid(f.file_id, 0))
          .bind(2, page_rowid(f.file_id, max_stored_page))
          .run();
      remove.reset();
    }
    auto insert = conn.prepare("INSERT INTO derived (rowid, file_id) VALUES (?, ?)");
    for (const auto& f : batch.files)
      for (const auto& r : f.reading.rows) {
        insert.bind(1, page_rowid(r.file_id, r.page_number)).bind(2, r.file_id).run();
        insert.reset();
      }
  }
  void index_cleared(db::connection& conn) override { conn.exec("DELETE FROM derived"); }

  int batches = 0;
  int fail_batch = 0;  // the batch (from 1) whose observation fails; 0: none
};

TEST_F(parallel_indexing, observers_write_inside_the_batch_and_the_reset) {
  make_library(120);
  exec("CREATE TABLE derived (rowid INTEGER PRIMARY KEY, file_id INTEGER)");
  auto derived = std::make_shared<derived_table>();
  derived->fail_batch = 2;
  indexer_options options = common_options();
  options.readers = 4;
  options.pages_per_piece = 2;
  options.observers.push_back(derived);
  const std::string pages_rowids = "SELECT group_concat(rowid, ' ') FROM pages";
  const std::string derived_rowids = "SELECT group_concat(rowid, ' ') FROM derived";
  indexer_status status;
  {
    stdout_capture out;
    ASSERT_TRUE(status.begin_run());
    content_indexer_worker(db_path, status, options);
    const auto lines = out.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DB Batch Error: derived index full"), 1);
  }
  // The failed observation took its batch with it: files 51 to 100 are neither indexed nor
  // derived, the others are both.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    const bool in_failed_batch = i >= 50 && i < 100;
    if (i != 5 && i != 17 && i != 23 && i != 31 && i != 44 && i != 61) {
      EXPECT_EQ(rows_of(ids[i]).empty(), in_failed_batch);
    }
    EXPECT_EQ(is_indexed(ids[i]), in_failed_batch ? 0 : 1);
  }
  EXPECT_EQ(query_lines(db_path, derived_rowids), query_lines(db_path, pages_rowids));

  derived->fail_batch = 0;
  {
    stdout_capture out;
    ASSERT_TRUE(status.begin_run());
    content_indexer_worker(db_path, status, options);
  }
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE scanned=1"), 120);
  EXPECT_EQ(query_lines(db_path, derived_rowids), query_lines(db_path, pages_rowids));
  const std::int64_t rows = count("SELECT count(*) FROM pages");

  // The reset empties the derived table with `pages`, and its run fills both again.
  options.reset_pause = 1ms;
  {
    stdout_capture out;
    EXPECT_EQ(clear_index(db_path, status, options).failure, std::nullopt);
    wait_for_end(status);
  }
  EXPECT_EQ(count("SELECT count(*) FROM pages"), rows);
  EXPECT_EQ(query_lines(db_path, derived_rowids), query_lines(db_path, pages_rowids));
}

// What the writer hands its observers about each file: why it could not be read, its pages,
// those of them that got rows and the scans among the others.
class file_facts : public batch_observer {
 public:
  struct facts {
    std::optional<health_reason> failure;
    std::string message;
    int page_count;
    std::vector<int> scanned_pages;
    std::vector<int> pages_with_rows;
  };
  void batch_written(db::connection&, const batch_contents& batch) override {
    for (const auto& f : batch.files) {
      facts seen{
          f.reading.failure, f.reading.message, f.reading.page_count, f.reading.scanned_pages, {}};
      for (const auto& r : f.reading.rows) seen.pages_with_rows.push_back(r.page_number);
      files.push_back(seen);
    }
  }
  std::vector<facts> files;
};

TEST_F(parallel_indexing, observers_learn_why_a_file_could_not_be_read) {
  std::string heavy;
  for (int line = 0; line < 400; ++line) heavy += std::string(300, 'x') + " yy\n";
  struct case_t {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::optional<health_reason> failure;
    std::string message_start;
    int page_count;
    std::vector<int> scanned_pages;
    std::vector<int> pages_with_rows;
  };
  const case_t cases[] = {
      {"read whole, two pages without text",
       [](const auto& p) {
         make_pdf(p, {"page one text", "", "ab", "page four text"});
       },
       std::nullopt,
       "",
       4,
       {},
       {1, 4}},
      {"no page with text",
       [](const auto& p) {
         make_pdf(p, {"", " ", "xy"});
       },
       std::nullopt,
       "",
       3,
       {},
       {}},
      {"a scanned page between pages of text",
       [&](const auto& p) {
         make_pdf(dir / "source.pdf", {"page one text", "page two text", "page three text"});
         testing::make_scanned_pdf(dir / "source.pdf", p, 72, {1});
       },
       std::nullopt,
       "",
       3,
       {2},
       {1, 3}},
      {"locked",
       [](const auto& p) { make_pdf(p, {"secret text"}, {.user_password = "pw"}); },
       health_reason::needs_password,
       "the document needs a password to be read",
       0,
       {},
       {}},
      {"not a PDF",
       [](const auto& p) { testing::write_file(p, "plain text"); },
       health_reason::damaged,
       "",
       0,
       {},
       {}},
      {"missing", [](const auto&) {}, health_reason::damaged, "cannot open ", 0, {}, {}},
      {"a page past the memory cap",
       [&](const auto& p) {
         make_pdf(p, {"page one text", "", heavy, "after it"});
       },
       health_reason::too_large,
       "document needs more than 6 MB of memory",
       4,
       {},
       {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM files");
    const auto path = dir / "lib" / (std::string(c.name) + ".pdf");
    c.make(path);
    add_file(path);
    auto facts = std::make_shared<file_facts>();
    indexer_options options = common_options();
    // One page per range: the facts of several readers' ranges come together in page order.
    options.readers = 3;
    options.pages_per_piece = 1;
    options.observers.push_back(facts);
    indexer_status status;
    stdout_capture out;
    ASSERT_TRUE(status.begin_run());
    content_indexer_worker(db_path, status, options);
    ASSERT_EQ(facts->files.size(), 1u);
    const auto& seen = facts->files[0];
    EXPECT_EQ(seen.failure, c.failure);
    EXPECT_TRUE(seen.message.starts_with(c.message_start)) << seen.message;
    EXPECT_EQ(seen.message.empty(), !c.failure) << seen.message;
    EXPECT_EQ(seen.page_count, c.page_count);
    EXPECT_EQ(seen.scanned_pages, c.scanned_pages);
    EXPECT_EQ(seen.pages_with_rows, c.pages_with_rows);
  }
}

}  // namespace
}  // namespace velmora::indexing

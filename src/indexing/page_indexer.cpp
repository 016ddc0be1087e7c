#include "indexing/page_indexer.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "db/database.hpp"
#include "indexing/page_rows.hpp"
#include "indexing/page_words.hpp"
#include "memory/process_memory.hpp"
#include "messages/message_line.hpp"
#include "os/thread_priority.hpp"
#include "pause_points/pause_point.hpp"
#include "schema/tables.hpp"

namespace velmora::indexing {

namespace {

// The task list. The modification time is read with each task so that the batch marks a file
// indexed only while it still has the time it had when the run began: a scan that changes it
// meanwhile also sets `scanned` 0, and that mark must survive the batch.
constexpr std::string_view task_query =
    "SELECT id, path, filename, mod_time FROM files WHERE scanned = 0";

constexpr std::string_view mark_file_indexed =
    "UPDATE files SET scanned=1 WHERE id=? AND mod_time IS ?";

constexpr std::string_view mark_all_unindexed = "UPDATE files SET scanned=0";
// SQLite as Debian builds it overwrites every freed page, so that dropping a large table
// rewrites all of it through the WAL while holding the write lock. FAST overwrites only what
// costs no extra I/O, which leaves the drop's freed pages alone.
constexpr std::string_view fast_secure_delete = "PRAGMA secure_delete=FAST";

struct task {
  std::int64_t id = 0;
  std::string path;
  std::string filename;
  std::optional<double> mod_time;
};

std::vector<task> read_task_list(const std::filesystem::path& db_path) {
  db::connection conn(db_path);
  std::vector<task> tasks;
  auto query = conn.prepare(task_query);
  while (query.step()) {
    task t;
    t.id = query.column_int64(0);
    t.path = query.column_text(1);
    t.filename = query.column_text(2);
    if (!query.column_is_null(3)) t.mod_time = query.column_double(3);
    tasks.push_back(std::move(t));
  }
  return tasks;
}

// ---------------------------------------------------------------------------------------------
// The readers and the order in which the writer takes their work.
//
// Each file of the task list is one or more pieces: ranges of its pages. Its first piece starts
// at page 1 and is the one that opens the file first: its reader counts the pages and, for a long
// document, adds the other pieces. Readers always take the first piece not yet taken, in task
// order and page order, so that the work the writer waits for is always taken first.
//
// Every wait here is on the pipeline's own lock and condition, woken by the change it waits for,
// except the stop test's: a reader held there by a stop request waits on the record
// (indexer_status), which wakes it when the stop is withdrawn or the run ends.

class read_pipeline {
 public:
  read_pipeline(const std::vector<task>& tasks, indexer_status& status,
                const indexer_options& options)
      : tasks_(tasks),
        status_(status),
        options_(options),
        reader_count_(std::max<std::size_t>(options.readers, 1)),
        read_ahead_(options.read_ahead_bytes.value_or(reader_count_ * read_ahead_bytes_per_reader)),
        // One reader reads every document whole: ranges pay off only when others can help.
        piece_pages_(reader_count_ > 1 && options.pages_per_piece > 0 ? options.pages_per_piece
                                                                      : 0),
        per_document_(std::max<std::size_t>(options.readers_per_document, 1)),
        files_(tasks.size()) {
    for (auto& f : files_) f.pieces.emplace_back(1, piece_pages_);
  }

  ~read_pipeline() { finish(); }
  read_pipeline(const read_pipeline&) = delete;
  read_pipeline& operator=(const read_pipeline&) = delete;

  // Starts the readers. Throws std::system_error when not even one can be started.
  void start() {
    for (std::size_t i = 0; i < reader_count_; ++i) {
      try {
        readers_.emplace_back([this] { reader_loop(); });
      } catch (const std::system_error&) {
        if (readers_.empty()) throw;
        break;
      }
    }
  }

  // The writer's side: waits until the file at `index` has been read (every piece of it) and
  // returns its reading whole, its pieces joined in page order. Returns nothing when a stop
  // request holds the file at its reader's stop test, before it was opened.
  std::optional<file_reading> take(std::size_t index) {
    std::unique_lock lock(mutex_);
    head_.store(index);
    wake_.notify_all();
    file_work& f = files_[index];
    wake_.wait(lock, [&] { return f.complete() || f.held_at_stop; });
    if (f.held_at_stop) return std::nullopt;
    file_reading whole = join_pieces(f);
    held_.fetch_sub(f.held_bytes);
    f.pieces.clear();
    f.pieces.shrink_to_fit();
    wake_.notify_all();
    return whole;
  }

  // Ends the readers (each stops at its next stop test) and waits for them.
  void finish() {
    // Wakes the readers held at their stop test, whose wait is the record's.
    quit_.request_stop();
    {
      // Taken so that no reader is between its test of quit_ and its wait below.
      std::lock_guard lock(mutex_);
      wake_.notify_all();
    }
    for (auto& r : readers_)
      if (r.joinable()) r.join();
  }

 private:
  struct piece {
    piece(int first, int last) : first_page(first), last_page(last) {}
    int first_page;
    int last_page;  // 0: to the end
    file_reading result;
  };

  struct file_work {
    bool held_at_stop = false;  // its reader waits at the stop test before the file
    bool counted = false;       // its pieces are all known
    std::vector<piece> pieces;
    std::size_t pieces_done = 0;
    std::size_t pieces_reading = 0;  // claimed and not yet published
    std::size_t held_bytes = 0;      // counted in held_ by its pieces' readers
    int page_count = 0;

    bool complete() const { return counted && pieces_done == pieces.size(); }
  };

  struct claim {
    std::size_t file = 0;
    std::size_t piece = 0;
    int first_page = 1;
    int last_page = 0;
  };

  // A failed piece ends the document there: later pieces are dropped, as a single reader would
  // not have gone past the failing page. A piece cut short cuts the whole document short.
  static file_reading join_pieces(file_work& f) {
    file_reading whole;
    whole.page_count = f.page_count;
    for (piece& p : f.pieces) {
      file_reading& r = p.result;
      if (whole.page_count == 0) whole.page_count = r.page_count;
      whole.rows.insert(whole.rows.end(), std::make_move_iterator(r.rows.begin()),
                        std::make_move_iterator(r.rows.end()));
      whole.scanned_pages.insert(whole.scanned_pages.end(), r.scanned_pages.begin(),
                                 r.scanned_pages.end());
      whole.held_bytes += r.held_bytes;
      if (&p == &f.pieces.front()) whole.info = std::move(r.info);
      if (r.failure || r.cut_short) {
        whole.failure = r.failure;
        whole.message = std::move(r.message);
        whole.cut_short = r.cut_short;
        break;
      }
    }
    return whole;
  }

  // The first waiting piece of a file that fewer than `readers_per_document` readers read now.
  std::set<std::pair<std::size_t, std::size_t>>::iterator claimable_piece() {
    auto it = waiting_pieces_.begin();
    while (it != waiting_pieces_.end() && files_[it->first].pieces_reading >= per_document_) ++it;
    return it;
  }

  // The next piece to read, or nothing once the run ends.
  std::optional<claim> next_claim() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] {
      return quit_.stop_requested() || claimable_piece() != waiting_pieces_.end() ||
             next_file_ < files_.size();
    });
    if (quit_.stop_requested()) return std::nullopt;
    claim c;
    if (const auto waiting = claimable_piece(); waiting != waiting_pieces_.end()) {
      c.file = waiting->first;
      c.piece = waiting->second;
      waiting_pieces_.erase(waiting);
    } else {
      c.file = next_file_++;
    }
    ++files_[c.file].pieces_reading;
    const piece& p = files_[c.file].pieces[c.piece];
    c.first_page = p.first_page;
    c.last_page = p.last_page;
    return c;
  }

  // The stop test before a file: while a stop is requested, the file is held here, before it is
  // opened, and the writer, once it waits for this file, ends the run. False when the run ends
  // meanwhile.
  bool pass_stop_test(std::size_t file) {
    while (status_.stop_requested()) {
      {
        std::lock_guard lock(mutex_);
        if (quit_.stop_requested()) return false;
        files_[file].held_at_stop = true;
        wake_.notify_all();
      }
      if (!status_.wait_while_stop_requested(quit_.get_token())) return false;
    }
    std::lock_guard lock(mutex_);
    if (quit_.stop_requested()) return false;
    files_[file].held_at_stop = false;
    return true;
  }

  // Called by the first piece's reader once the file is open: the file's other pieces. Only a
  // page count that the page tree bears out is cut into ranges: a damaged file that claims
  // billions of pages would otherwise be cut into a million ranges before its second page fails.
  bool first_piece_opened(std::size_t file, int page_count, bool measured) {
    std::lock_guard lock(mutex_);
    file_work& f = files_[file];
    f.page_count = page_count;
    if (piece_pages_ > 0 && measured) {
      for (int first = piece_pages_ + 1; first <= page_count; first += piece_pages_) {
        const int last = first > page_count - piece_pages_ ? 0 : first + piece_pages_ - 1;
        f.pieces.emplace_back(first, last);
        waiting_pieces_.insert({file, f.pieces.size() - 1});
      }
    }
    f.counted = true;
    wake_.notify_all();
    return true;
  }

  bool later_piece_opened(std::size_t file, int page_count) {
    std::lock_guard lock(mutex_);
    return files_[file].page_count == page_count;
  }

  // The read-ahead bound, before each page: a reader past it waits until the writer has taken
  // enough or waits for this file. False cuts the reading short: a stop is requested when the
  // reader would wait, or the run ends while it waits (as it does once the writer has seen a
  // stop: the file that the writer waits for never waits here).
  bool room_for_page(std::size_t file) {
    if (quit_.stop_requested()) return false;
    if (held_.load() < read_ahead_ || head_.load() == file) return true;
    if (status_.stop_requested()) return false;
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] {
      return quit_.stop_requested() || held_.load() < read_ahead_ || head_.load() == file;
    });
    return !quit_.stop_requested();
  }

  void publish(const claim& c, file_reading result) {
    std::lock_guard lock(mutex_);
    file_work& f = files_[c.file];
    f.held_bytes += result.held_bytes;
    piece& p = f.pieces[c.piece];
    p.result = std::move(result);
    ++f.pieces_done;
    --f.pieces_reading;
    // A first piece that failed, or was cut short, before its file was counted has no others.
    if (c.piece == 0) f.counted = true;
    wake_.notify_all();
  }

  file_reading read_claim(const claim& c) {
    const task& t = tasks_[c.file];
    std::size_t counted = 0;
    const page_gate gate = [&](int page_number, std::size_t held_bytes) {
      held_.fetch_add(held_bytes - counted);
      counted = held_bytes;
      if (!room_for_page(c.file)) return false;
      if (options_.before_page) options_.before_page(c.file, page_number);
      return !status_.stop_requested();
    };
    const open_check opened = [&](int page_count, bool measured) {
      return c.piece == 0 ? first_piece_opened(c.file, page_count, measured)
                          : later_piece_opened(c.file, page_count);
    };
    file_reading result =
        read_pages(t.path, t.id, c.first_page, c.last_page, options_.document_limits, opened, gate);
    held_.fetch_add(result.held_bytes - counted);
    return result;
  }

  void reader_loop() {
    os::lower_this_thread_priority();
    while (const std::optional<claim> c = next_claim()) {
      try {
        if (c->piece == 0 && !pass_stop_test(c->file)) return;
        status_.set_current(tasks_[c->file].filename);
        publish(*c, read_claim(*c));
      } catch (const std::exception& e) {
        // Outside MuPDF (which read_pages reports itself) only a lack of memory gets here.
        file_reading failed;
        failed.failure = health_reason::damaged;
        failed.message = e.what();
        publish(*c, std::move(failed));
      }
    }
  }

  const std::vector<task>& tasks_;
  indexer_status& status_;
  const indexer_options& options_;
  const std::size_t reader_count_;
  const std::size_t read_ahead_;
  const int piece_pages_;
  const std::size_t per_document_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<file_work> files_;                                  // guarded by mutex_
  std::size_t next_file_ = 0;                                     // guarded by mutex_
  std::set<std::pair<std::size_t, std::size_t>> waiting_pieces_;  // guarded by mutex_
  // The run's end, which ends the readers; read without the lock on each page.
  std::stop_source quit_;
  // Written under mutex_ (so that waiters see the change), read without it on each page.
  std::atomic<std::size_t> head_{0};
  // Bytes of rows that readers hold and the writer has not taken yet.
  std::atomic<std::size_t> held_{0};
  std::vector<std::thread> readers_;
};

// ---------------------------------------------------------------------------------------------
// The writer.

// Writes one batch in one transaction. A failing statement (or observer) prints its line and
// the batch is rolled back; only a batch that cannot be rolled back leaves this function by an
// exception, since the connection then still holds its transaction.
void write_batch(db::connection& conn, const std::vector<batch_file>& files,
                 const indexer_options& options) {
  try {
    db::transaction batch(conn, db::transaction::kind::immediate);
    {
      // Every writer of page texts goes through the one row writer, the observers too.
      page_row_writer page_rows(conn);
      // A busy file keeps the rows of its last reading until it can be read again.
      for (const batch_file& f : files)
        if (f.reading.failure != health_reason::busy) page_rows.remove_file(f.file_id);
      for (const batch_file& f : files)
        for (const page_row& r : f.reading.rows) page_rows.insert(r.file_id, r.page_number, r.text);
      const batch_contents contents{files, page_rows};
      for (const auto& observer : options.observers) observer->batch_written(conn, contents);
      auto mark = conn.prepare(mark_file_indexed);
      for (const batch_file& f : files) {
        if (f.reading.failure == health_reason::busy) continue;  // the next run tries it again
        mark.bind(1, f.file_id);
        if (f.mod_time) mark.bind(2, *f.mod_time);
        else mark.bind_null(2);
        mark.run();
        mark.reset();
      }
    }
    pause_points::pause_point("batch-rows-sent");
    batch.commit();
  } catch (const std::exception& e) {
    messages::print_message_line("DB Batch Error: ", e.what());
  }
  if (conn.in_transaction()) throw std::runtime_error("the failed batch could not be rolled back");
}

}  // namespace

std::size_t default_reader_count() {
  std::size_t cores = std::thread::hardware_concurrency();
#ifdef __linux__
  // The cores this process may run on, which a container or `taskset` may have narrowed.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    cores = static_cast<std::size_t>(CPU_COUNT(&allowed));
#endif
  return std::clamp<std::size_t>(cores, 1, 8);
}

void start_indexer_thread(const std::filesystem::path& db_path, indexer_status& status,
                          const indexer_options& options) {
  if (!status.begin_run()) return;
  try {
    // Detached: the run never holds the process open, and ends with it.
    std::thread([db_path, &status, options] {
      content_indexer_worker(db_path, status, options);
    }).detach();
  } catch (...) {
    status.end_run();
    throw;
  }
}

void start_indexing(const std::filesystem::path& db_path, indexer_status& status,
                    const indexer_options& options) {
  status.withdraw_stop();
  start_indexer_thread(db_path, status, options);
}

void content_indexer_worker(const std::filesystem::path& db_path, indexer_status& status,
                            const indexer_options& options) {
  try {
    const std::vector<task> tasks = read_task_list(db_path);
    status.set_total_files(static_cast<int>(tasks.size()));
    if (tasks.empty()) {
      status.end_empty_run();
      return;
    }
    db::connection writer(db_path);
    read_pipeline readers(tasks, status, options);
    // The batch being gathered: its files in task order, each with its reading.
    std::vector<batch_file> batch;
    // The stop test before each file comes right after the file before it is finished; the
    // first one before any reader starts, which may open the first file.
    bool stopped = status.stop_requested();
    if (!stopped) readers.start();
    for (std::size_t i = 0; i < tasks.size() && !stopped; ++i) {
      std::optional<file_reading> reading = readers.take(i);
      if (!reading) break;
      const task& t = tasks[i];
      if (reading->failure)
        messages::print_message_line("Skipped reading " + t.filename + ": " + reading->message);
      if (!reading->cut_short)
        batch.push_back(batch_file{t.id, t.path, t.filename, t.mod_time, std::move(*reading)});
      const bool last = i + 1 == tasks.size();
      if (batch.size() >= options.batch_size || last) {
        if (!batch.empty()) write_batch(writer, batch, options);
        batch.clear();
      }
      status.set_processed(static_cast<int>(i + 1));
      stopped = status.stop_requested();
    }
  } catch (const std::exception& e) {
    messages::print_message_line("Index Worker Error: ", e.what());
  }
  // The readers have ended and their contexts with them: what the run held goes back before the
  // run shows as ended.
  memory::give_back();
  status.end_run();
}

reset_outcome clear_index(const std::filesystem::path& db_path, indexer_status& status,
                          const indexer_options& options) {
  try {
    status.request_stop();
    std::this_thread::sleep_for(options.reset_pause);
    // Waits for the run to end and, in the same holding, keeps new runs from beginning until
    // the table has been re-created.
    status.begin_reset();
    try {
      db::connection conn(db_path);
      conn.exec(fast_secure_delete);
      // One transaction: a reset cut off anywhere leaves either the old index with its marks or
      // the empty table with every file marked to be read again, never an empty table whose
      // files still count as indexed. SQLite's schema changes are transactional.
      // The word-forms index goes and comes back with `pages`, empty like it.
      const bool words = prepare_page_words(conn);
      db::transaction reset(conn, db::transaction::kind::immediate);
      if (words) drop_page_words(conn);
      conn.exec(schema::drop_pages_sql);
      pause_points::pause_point("reset-dropped");
      conn.exec(schema::create_pages_again_sql);
      if (words) create_page_words(conn);
      pause_points::pause_point("reset-created");
      for (const auto& observer : options.observers) observer->index_cleared(conn);
      conn.exec(mark_all_unindexed);
      pause_points::pause_point("reset-marked");
      reset.commit();
    } catch (...) {
      status.end_reset();
      throw;
    }
    status.end_reset();
    status.withdraw_stop();
    start_indexer_thread(db_path, status, options);
  } catch (const std::exception& e) {
    return {e.what()};
  }
  return {};
}

}  // namespace velmora::indexing

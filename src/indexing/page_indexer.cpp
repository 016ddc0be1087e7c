#include "indexing/page_indexer.hpp"

#include <optional>
#include <thread>
#include <vector>

#include "common/database.hpp"
#include "common/message_line.hpp"
#include "common/text.hpp"

namespace velmora::indexing {

namespace {

// The task list. The modification time is read with each task so that the batch marks a file
// indexed only while it still has the time it had when the run began: a scan that changes it
// meanwhile also sets `scanned` 0, and that mark must survive the batch.
constexpr std::string_view task_query =
    "SELECT id, path, filename, mod_time FROM files WHERE scanned = 0";

// A file's earlier rows are one rowid range (see page_rowid): the range is answered from the
// table's index, where a test on the unindexed file_id column would read every row.
constexpr std::string_view delete_file_rows = "DELETE FROM pages WHERE rowid BETWEEN ? AND ?";
constexpr std::string_view insert_page_row =
    "INSERT INTO pages (rowid, file_id, page_num, content) VALUES (?, ?, ?, ?)";
constexpr std::string_view mark_file_indexed =
    "UPDATE files SET scanned=1 WHERE id=? AND mod_time IS ?";

constexpr std::string_view drop_pages = "DROP TABLE IF EXISTS pages";
constexpr std::string_view create_pages =
    "CREATE VIRTUAL TABLE pages USING fts5(file_id UNINDEXED, page_num UNINDEXED, content)";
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

struct pending_page {
  std::int64_t file_id;
  int page_number;
  std::string text;
};

enum class read_outcome { read, failed, cut_short };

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

// Reads one document into `pending`. A document cut short by a stop leaves nothing there; one
// that fails keeps the pages read before the failure.
read_outcome read_document(const task& t, std::size_t index, std::vector<pending_page>& pending,
                           const indexer_status& status, const indexer_options& options) {
  const std::size_t first = pending.size();
  try {
    // A context of its own per document: its memory cap counts this document alone, and
    // MuPDF's printing is off from its creation.
    mupdf::context ctx(options.document_limits);
    mupdf::document doc = ctx.open_pdf(path_from_utf8(t.path));
    // A locked document opens and gives empty pages without complaint.
    if (doc.needs_password()) throw mupdf::error("the document needs a password to be read");
    const int count = doc.page_count();
    for (int number = 1; number <= count; ++number) {
      if (options.before_page) options.before_page(index, number);
      if (status.stop_requested()) {
        pending.resize(first);
        return read_outcome::cut_short;
      }
      std::string text = page_text_of(doc.load_page(number - 1).extract_text());
      if (!text.empty() && number <= max_stored_page)
        pending.push_back({t.id, number, std::move(text)});
    }
    return read_outcome::read;
  } catch (const std::exception& e) {
    print_message_line("Skipped reading " + t.filename + ": " + e.what());
    return read_outcome::failed;
  }
}

// Writes one batch in one transaction. A failure of a statement prints its line and rolls the
// batch back; only a failed rollback leaves this function by an exception.
void write_batch(db::connection& conn, const std::vector<pending_page>& pages,
                 const std::vector<const task*>& files) {
  try {
    conn.exec("BEGIN IMMEDIATE");
    {
      auto remove = conn.prepare(delete_file_rows);
      for (const task* t : files) {
        remove.bind(1, page_rowid(t->id, 0)).bind(2, page_rowid(t->id, max_stored_page)).run();
        remove.reset();
      }
      auto insert = conn.prepare(insert_page_row);
      for (const auto& p : pages) {
        insert.bind(1, page_rowid(p.file_id, p.page_number))
            .bind(2, p.file_id)
            .bind(3, p.page_number)
            .bind(4, p.text)
            .run();
        insert.reset();
      }
      auto mark = conn.prepare(mark_file_indexed);
      for (const task* t : files) {
        mark.bind(1, t->id);
        if (t->mod_time) mark.bind(2, *t->mod_time);
        else mark.bind_null(2);
        mark.run();
        mark.reset();
      }
    }
    conn.exec("COMMIT");
  } catch (const std::exception& e) {
    print_message_line("DB Batch Error: ", e.what());
    if (conn.in_transaction()) conn.exec("ROLLBACK");
  }
}

}  // namespace

std::string page_text_of(std::string_view extracted) {
  std::string trimmed = trim_whitespace(extracted);
  if (code_point_count(trimmed) <= 3) return {};
  return collapse_whitespace(trimmed);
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
    std::vector<pending_page> pending_pages;
    std::vector<const task*> pending_ids;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      if (status.stop_requested()) break;
      const task& t = tasks[i];
      status.set_current(t.filename);
      if (read_document(t, i, pending_pages, status, options) != read_outcome::cut_short)
        pending_ids.push_back(&t);
      const bool last = i + 1 == tasks.size();
      if (pending_ids.size() >= options.batch_size || last) {
        if (!pending_ids.empty()) write_batch(writer, pending_pages, pending_ids);
        pending_pages.clear();
        pending_ids.clear();
      }
      status.set_processed(static_cast<int>(i + 1));
    }
  } catch (const std::exception& e) {
    print_message_line("Index Worker Error: ", e.what());
  }
  status.end_run();
}

reset_outcome clear_index(const std::filesystem::path& db_path, indexer_status& status,
                          const indexer_options& options) {
  try {
    status.request_stop();
    std::this_thread::sleep_for(options.reset_pause);
    // Waits for the run to end and, in the same holding, keeps new runs from beginning until
    // the table has been re-created.
    while (!status.try_begin_reset()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    try {
      db::connection conn(db_path);
      conn.exec(fast_secure_delete);
      conn.exec(drop_pages);
      conn.exec(create_pages);
      conn.exec(mark_all_unindexed);
      conn.commit();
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

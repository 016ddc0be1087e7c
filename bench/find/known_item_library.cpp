/*
 * Builds the benchmark's library and reads back what its measurements need. index_library works in
 * a fixed order: remove the old database, make the schema and the page-word index, add a files row
 * for each PDF, then run the indexer over those rows. The small readers share the caller's
 * connection, while run_find and vacuumed_megabytes start from the database's path, the latter
 * altering only a copy beside it.
 */
#include "known_item_library.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "bench_files.hpp"
#include "indexing/indexer_status.hpp"
#include "indexing/page_indexer.hpp"
#include "indexing/page_words.hpp"
#include "schema/tables.hpp"
#include "words/tokenizer.hpp"

namespace velmora::bench {

namespace fs = std::filesystem;

std::int64_t count_of(db::connection& conn, const std::string& sql) {
  auto st = conn.prepare(sql);
  return st.step() ? st.column_int64(0) : 0;
}

void index_library(const std::vector<std::string>& pdfs, const fs::path& db,
                   const std::vector<std::string>& roots) {
  // A write-ahead log left from the old database must not lie beside a new one of the same name.
  // Removing a file that does not exist is no error, so a first run passes too.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path p = db;
    p += suffix;
    fs::remove(p);
  }
  fs::create_directories(db.parent_path());
  schema::init_db(db);
  {
    indexing::page_words_build_status status;
    indexing::build_page_words(db, status);
  }
#if VELMORA_HAS_FIELDS
  indexing::build_document_fields(db, [&] { return roots; });
#endif
  {
    db::connection conn(db);
    // Without a transaction around the loop SQLite would commit each INSERT by itself, which is
    // slow for a large library.
    db::transaction adding(conn);
    auto st = conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, ?, ?)");
    for (const auto& p : pdfs) {
      std::error_code error;
      const auto time = fs::last_write_time(p, error);
      // A file whose time cannot be read is still added, with time 0.
      const double seconds =
          error ? 0.0 : std::chrono::duration<double>(time.time_since_epoch()).count();
      st.bind(1, p).bind(2, fs::path(p).filename().string()).bind(3, seconds).run();
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      st.reset();
    }
    adding.commit();
  }
  indexing::indexer_status status;
  indexing::indexer_options options;
  const char* readers = std::getenv("READERS");
  options.readers = readers ? std::stoul(readers) : 3;
#if VELMORA_HAS_FIELDS
  options.observers = indexing::standard_observers(roots);
#endif
  const auto start = std::chrono::steady_clock::now();
  status.begin_run();
  indexing::content_indexer_worker(db, status, options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("    indexed %zu files in %.1f s\n", pdfs.size(), took.count());
  db::connection conn(db);
  // Moves the log's content into the main file, the only one vacuumed_megabytes copies.
  conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

indexing::find_results run_find(const fs::path& db, const std::string& q, std::int64_t limit,
                                double expansion_weight, const std::string* path) {
  indexing::find_request request;
  request.q = q;
  request.limit = limit;
  if (path) request.path = *path;
#if VELMORA_HAS_FIELDS
  // 0 is a real weight and is passed on; only a negative one keeps the request's default.
  if (expansion_weight >= 0) request.expansion_weight = expansion_weight;
#else
  (void)expansion_weight;
#endif
  return indexing::find(db, request);
}

std::vector<vocabulary_word> vocabulary(db::connection& conn) {
  // The 'row' form gives one row per term, whose doc column counts the pages holding it. A temp
  // table belongs to this connection and adds nothing to the measured file.
  conn.exec(
      "CREATE VIRTUAL TABLE IF NOT EXISTS temp.page_vocabulary USING fts5vocab(main, "
      "'pages', 'row')");
  std::vector<vocabulary_word> words;
  auto st = conn.prepare("SELECT term, doc FROM temp.page_vocabulary");
  while (st.step()) words.push_back({st.column_text(0), st.column_int64(1)});
  return words;
}

std::set<std::string> page_word_set(db::connection& conn, std::int64_t rowid) {
  // The caller makes the rowid from file id and page number: file 3, page 5 is (3 << 20) | 5 =
  // 3145733. An unknown rowid gives an empty set.
  auto st = conn.prepare("SELECT content FROM pages WHERE rowid = ?");
  st.bind(1, rowid);
  std::set<std::string> found;
  if (st.step())
    for (const auto& w : words::words_of(st.column_text(0))) found.insert(w.folded);
  return found;
}

std::int64_t file_id_of(db::connection& conn, const std::string& path) {
  auto st = conn.prepare("SELECT id FROM files WHERE path = ?");
  st.bind(1, path);
  return st.step() ? st.column_int64(0) : -1;
}

double vacuumed_megabytes(const fs::path& db, bool previous_form) {
  fs::path copy = db;
  copy += ".copy";
  fs::remove(copy);
  fs::copy_file(db, copy);
  {
    db::connection conn(copy);
    indexing::prepare_page_words(conn);
    if (previous_form) {
      conn.exec("PRAGMA secure_delete=FAST");
      conn.exec("DROP TABLE IF EXISTS document_fields");
      conn.exec("DROP TABLE IF EXISTS page_words");
      // With content='pages' the table stores only the index, so the INSERT below has to fill it
      // from the stored texts.
      conn.exec(
          "CREATE VIRTUAL TABLE page_words USING fts5(content, content='pages', "
          "content_rowid='rowid', tokenize='word_forms')");
      conn.exec("INSERT INTO page_words (rowid, content) SELECT rowid, content FROM pages");
    }
    // Dropped tables leave free pages in the file; VACUUM rewrites it without them. Both forms go
    // through it, so that their sizes compare.
    conn.exec("VACUUM");
  }
  const double size = bench::megabytes(copy);
  fs::remove(copy);
  return size;
}

}  // namespace velmora::bench

#include "indexing/page_words.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "indexing/document_fields.hpp"
#include "indexing/indexer_status.hpp"
#include "indexing/library_fixture.hpp"
#include "indexing/page_indexer.hpp"
#include "indexing/ranked_search.hpp"
#include "support/pdf_maker.hpp"
#include "support/wait_until.hpp"

namespace velmora::indexing {
namespace {

using namespace std::chrono_literals;

class page_words : public ::testing::Test, public testing::library_fixture {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir / "lib"); }

  // `count` files of two pages each, every file with words of its own, a word broken at a
  // line's end and a title and author of its own.
  std::vector<std::int64_t> add_files(int count, const std::string& word = "tape") {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%03d.pdf", i);
      testing::pdf_options options;
      options.info = {{"Title", "Report number " + std::to_string(i)},
                      {"Author", "Writer " + std::to_string(i % 3)}};
      testing::make_pdf(dir / "lib" / name,
                        {word + " page one of file " + std::to_string(i) + " em-\nployer",
                         "controllers and " + word + "s " + name},
                        options);
      ids.push_back(add_file(dir / "lib" / name));
    }
    return ids;
  }

  void build() {
    page_words_build_status status;
    build_page_words(db_path, status, build_options);
    EXPECT_FALSE(status.snapshot().is_building);
    build_document_fields(db_path, {}, fields_build_options);
  }

  void index(std::size_t batch_size = 3) {
    indexer_status status;
    ASSERT_TRUE(status.begin_run());
    indexer_options options;
    options.batch_size = batch_size;
    content_indexer_worker(db_path, status, options);
  }

  std::size_t documents_found(const std::string& q) {
    find_request request;
    request.q = q;
    request.limit = 100;
    return find(db_path, request).documents.size();
  }

  // Every file that the indexer has read has the row of document fields that its path and its
  // metadata on disk give, unless a build has not reached it yet; the table is whole.
  void expect_fields_in_step() {
    if (count("SELECT count(*) FROM sqlite_master WHERE name='document_fields'") == 0) return;
    db::connection conn(db_path);
    ASSERT_TRUE(prepare_page_words(conn));
    conn.exec("INSERT INTO document_fields(document_fields) VALUES('integrity-check')");
    std::int64_t built_below = INT64_MAX;
    if (count("SELECT count(*) FROM sqlite_master WHERE name='document_fields_build'") > 0)
      built_below = count("SELECT next_file FROM document_fields_build");
    auto files = conn.prepare("SELECT id, path, filename FROM files WHERE scanned = 1");
    auto row = conn.prepare(
        "SELECT name, name_parts, folders, title, author, subject, keywords FROM document_fields "
        "WHERE rowid = ?");
    while (files.step()) {
      const std::int64_t id = files.column_int64(0);
      if (id >= built_below) continue;
      SCOPED_TRACE(files.column_text(1));
      document_info info;
      {
        pdf::context ctx;
        info = read_document_info(ctx.open_pdf(files.column_text(1)));
      }
      row.bind(1, id);
      ASSERT_TRUE(row.step());
      EXPECT_EQ((document_fields{row.column_text(0), row.column_text(1), row.column_text(2),
                                 row.column_text(3), row.column_text(4), row.column_text(5),
                                 row.column_text(6)}),
                fields_of(files.column_text(1), files.column_text(2), {}, info));
      row.reset();
    }
  }

  // Both indexes whole, and the word-forms index exactly what indexing every row of `pages`
  // afresh gives: the same terms at the same places of the same rows. The document fields too.
  void expect_in_step() {
    expect_fields_in_step();
    db::connection conn(db_path);
    ASSERT_TRUE(prepare_page_words(conn));
    conn.exec("INSERT INTO pages(pages) VALUES('integrity-check')");
    // A build killed before it created the index has left nothing to compare.
    if (count("SELECT count(*) FROM sqlite_master WHERE name='page_words'") == 0) return;
    conn.exec("INSERT INTO page_words(page_words) VALUES('integrity-check')");
    conn.exec(
        "CREATE VIRTUAL TABLE fresh USING fts5(content, content='pages', content_rowid='rowid', "
        "tokenize='word_forms line_breaks');"
        "INSERT INTO fresh (rowid, content) SELECT rowid, content FROM pages;"
        "CREATE VIRTUAL TABLE temp.kept USING fts5vocab(main, page_words, instance);"
        "CREATE VIRTUAL TABLE temp.wanted USING fts5vocab(main, fresh, instance);");
    const auto differing = [&](const std::string& sql) {
      auto st = conn.prepare(sql);
      return st.step() ? st.column_int64(0) : -1;
    };
    // While a build goes, the rows it has not reached are not in the index yet.
    std::string built = "1";
    if (count("SELECT count(*) FROM sqlite_master WHERE name='page_words_build'") > 0)
      built = "doc < (SELECT next_rowid FROM page_words_build)";
    EXPECT_EQ(differing("SELECT count(*) FROM (SELECT * FROM kept EXCEPT SELECT * FROM wanted)"),
              0);
    EXPECT_EQ(differing("SELECT count(*) FROM (SELECT * FROM wanted WHERE " + built +
                        " EXCEPT SELECT * FROM kept)"),
              0);
    // Sets hide a row indexed twice: the counts do not.
    EXPECT_EQ(differing("SELECT count(*) FROM kept"),
              differing("SELECT count(*) FROM wanted WHERE " + built));
    conn.exec("DROP TABLE temp.kept; DROP TABLE temp.wanted; DROP TABLE fresh;");
    // The row count that FTS5 keeps for its ranking, first in its record of averages, is the
    // number of rows it holds.
    auto averages = conn.prepare("SELECT hex(block) FROM page_words_data WHERE id = 1");
    ASSERT_TRUE(averages.step());
    EXPECT_EQ(leading_varint(averages.column_text(0)),
              count("SELECT count(*) FROM page_words_docsize"));
  }

  // The SQLite varint at the start of hex-written bytes (big-endian, seven bits a byte, the
  // ninth byte whole).
  static std::int64_t leading_varint(const std::string& hex) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 9 && 2 * i + 1 < hex.size(); ++i) {
      const auto byte = static_cast<std::uint64_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
      if (i == 8) return static_cast<std::int64_t>((value << 8) | byte);
      value = (value << 7) | (byte & 0x7F);
      if ((byte & 0x80) == 0) break;
    }
    return static_cast<std::int64_t>(value);
  }

  // Runs `work` in a child process and kills it after `delay`. Returns true when the kill came
  // before the work had ended.
  template <typename work_type>
  bool kill_after(std::chrono::milliseconds delay, work_type work) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      work();
      _exit(0);
    }
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status);
  }

  page_words_build_options build_options{};
  document_fields_build_options fields_build_options{};
};

TEST_F(page_words, stays_in_step_through_batches_changes_removals_and_a_reset) {
  build();
  const auto ids = add_files(7);
  index(3);
  expect_in_step();
  EXPECT_EQ(documents_found("tape controller"), 7u);

  // A changed file is read again: its old words leave both indexes in the same batch, and its
  // fields change with them.
  testing::pdf_options changed;
  changed.info = {{"Title", "Changed report"}};
  testing::make_pdf(dir / "lib" / "f002.pdf", {"a disk drive now"}, changed);
  exec("UPDATE files SET scanned=0, mod_time=2000 WHERE id=" + std::to_string(ids[2]));
  index(3);
  expect_in_step();
  EXPECT_EQ(documents_found("tape"), 6u);
  EXPECT_EQ(documents_found("disk"), 1u);
  EXPECT_EQ(documents_found("changed report"), 1u);
  EXPECT_EQ(documents_found("report number"), 6u);
  EXPECT_EQ(documents_found("employer"), 6u);

  // A removed file keeps its rows in both, as the scanner leaves them.
  exec("DELETE FROM files WHERE id=" + std::to_string(ids[3]));
  expect_in_step();
  EXPECT_EQ(documents_found("tape"), 5u);

  indexer_status status;
  indexer_options options;
  options.reset_pause = 0ms;
  EXPECT_TRUE(clear_index(db_path, status, options).ok());
  testing::wait_or_abort([&] { return !status.snapshot().is_indexing; }, "the reset's run");
  expect_in_step();
  EXPECT_EQ(documents_found("tape"), 5u);
  EXPECT_EQ(documents_found("writer"), 5u);
  db::connection conn(db_path);
  ASSERT_TRUE(prepare_page_words(conn));
  auto rows = conn.prepare("SELECT count(*) FROM document_fields");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.column_int64(0), 6) << "the reset emptied them: the removed file has none";
}

TEST_F(page_words, a_kill_at_any_moment_of_a_run_leaves_both_in_step) {
  build();
  add_files(40);
  bool killed_once = false;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    exec("UPDATE files SET scanned=0");
    killed_once |= kill_after(std::chrono::milliseconds(15 + 25 * round), [&] { index(2); });
    expect_in_step();
  }
  EXPECT_TRUE(killed_once) << "no kill came before the run ended";
  index(2);
  expect_in_step();
  EXPECT_EQ(documents_found("tape"), 40u);
}

TEST_F(page_words, an_older_library_gets_it_built_and_a_killed_build_goes_on) {
  add_files(30);
  index(50);
  // As a library from before the word-forms index.
  {
    db::connection conn(db_path);
    ASSERT_TRUE(prepare_page_words(conn));
    drop_page_words(conn);
  }
  EXPECT_EQ(documents_found("tape"), 0u);
  build_options.chunk_pages = 1;
  bool killed_once = false;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    killed_once |= kill_after(std::chrono::milliseconds(5 + 10 * round), [&] { build(); });
    expect_in_step();
  }
  EXPECT_TRUE(killed_once) << "no kill came before the build ended";
  build();
  expect_in_step();
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name='page_words_build'"), 0);
  EXPECT_EQ(documents_found("tape"), 30u);
}

TEST_F(page_words, an_index_of_an_earlier_form_is_made_again_with_broken_words_joined) {
  build();
  add_files(6);
  index(50);
  {
    // As an earlier version made it: its tokenizer without the option.
    db::connection conn(db_path);
    ASSERT_TRUE(prepare_page_words(conn));
    drop_page_words(conn);
    conn.exec(
        "CREATE VIRTUAL TABLE page_words USING fts5(content, content='pages', "
        "content_rowid='rowid', tokenize='word_forms')");
    conn.exec("INSERT INTO page_words (rowid, content) SELECT rowid, content FROM pages");
  }
  EXPECT_EQ(documents_found("tape"), 6u);
  EXPECT_EQ(documents_found("employer"), 0u);
  // A run before the start-up build changes rows of the old index with the old words.
  exec("UPDATE files SET scanned=0 WHERE id=1");
  index(50);
  build_options.chunk_pages = 5;
  build();
  expect_in_step();
  EXPECT_EQ(documents_found("employer"), 6u);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name='page_words' AND "
                  "sql LIKE '%word_forms line_breaks%'"),
            1);
}

TEST_F(page_words, an_older_library_gets_its_document_fields_and_a_killed_build_goes_on) {
  build();
  add_files(30);
  index(50);
  {
    // As a library from before the document fields.
    db::connection conn(db_path);
    ASSERT_TRUE(prepare_page_words(conn));
    conn.exec("DROP TABLE document_fields");
  }
  EXPECT_EQ(documents_found("report number"), 0u);
  fields_build_options.chunk_files = 1;
  bool killed_once = false;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    killed_once |= kill_after(std::chrono::milliseconds(5 + 10 * round),
                              [&] { build_document_fields(db_path, {}, fields_build_options); });
    expect_in_step();
  }
  EXPECT_TRUE(killed_once) << "no kill came before the build ended";
  // Files read while the build goes keep what the indexer wrote for them.
  testing::pdf_options changed;
  changed.info = {{"Title", "Changed report"}};
  testing::make_pdf(dir / "lib" / "f029.pdf", {"a disk drive now"}, changed);
  exec("UPDATE files SET scanned=0, mod_time=2000 WHERE filename='f029.pdf'");
  index(50);
  build();
  expect_in_step();
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name='document_fields_build'"), 0);
  EXPECT_EQ(documents_found("report number"), 29u);
  EXPECT_EQ(documents_found("changed report"), 1u);
}

TEST_F(page_words, a_run_during_the_build_writes_only_what_the_build_has_passed) {
  add_files(12);
  index(50);
  {
    db::connection conn(db_path);
    ASSERT_TRUE(prepare_page_words(conn));
    drop_page_words(conn);
  }
  build_options.chunk_pages = 4;
  build_options.max_chunks = 3;
  build();
  ASSERT_EQ(count("SELECT count(*) FROM page_words_build"), 1) << "the build is half way";
  // Every file read again: rows below the build's mark change in the index, the others wait.
  testing::make_pdf(dir / "lib" / "f000.pdf", {"a disk drive now"});
  testing::make_pdf(dir / "lib" / "f011.pdf", {"a disk drive too"});
  exec("UPDATE files SET scanned=0, mod_time=3000");
  index(5);
  expect_in_step();
  build_options.max_chunks = SIZE_MAX;
  build();
  expect_in_step();
  EXPECT_EQ(documents_found("disk"), 2u);
  EXPECT_EQ(documents_found("tape"), 10u);
}

TEST_F(page_words, the_build_reports_its_progress) {
  add_files(5);
  index(50);
  {
    db::connection conn(db_path);
    ASSERT_TRUE(prepare_page_words(conn));
    drop_page_words(conn);
  }
  page_words_build_status status;
  build_options.chunk_pages = 3;
  build_page_words(db_path, status, build_options);
  const auto done = status.snapshot();
  EXPECT_FALSE(done.is_building);
  EXPECT_TRUE(done.done);
  EXPECT_EQ(done.total_pages, 10);
  EXPECT_EQ(done.built_pages, 10);
  expect_in_step();

  // A complete index needs nothing more.
  page_words_build_status again;
  build_page_words(db_path, again, build_options);
  EXPECT_TRUE(again.snapshot().done);
  EXPECT_EQ(again.snapshot().built_pages, 0);
}

}  // namespace
}  // namespace velmora::indexing

namespace velmora::indexing {
namespace {

TEST_F(page_words, a_row_stored_without_the_index_is_never_taken_out_of_it) {
  build();
  const auto ids = add_files(2);
  index(3);
  // Another writer, an older program for one, stores a page of the first file without the
  // index; the file is read again, and its earlier rows go, that one among them.
  exec("INSERT INTO pages (rowid, file_id, page_num, content) VALUES (" +
       std::to_string(page_rowid(ids[0], 9)) + ", " + std::to_string(ids[0]) +
       ", 9, 'a stray page of tape')");
  exec("UPDATE files SET scanned=0 WHERE id=" + std::to_string(ids[0]));
  index(3);
  EXPECT_EQ(count("SELECT count(*) FROM pages WHERE page_num = 9"), 0);
  expect_in_step();
  EXPECT_EQ(documents_found("tape"), 2u);
}

}  // namespace
}  // namespace velmora::indexing

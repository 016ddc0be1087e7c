// The recognition pass over a real library database: scanned pages made from generated text
// pages, recognised by the real engine, their texts stored in `pages` and found by the index.

#include "ocr/ocr_pass.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "indexing/library_fixture.hpp"
#include "indexing/page_rows.hpp"
#include "indexing/scanned_pages.hpp"
#include "support/pdf_maker.hpp"
#include "support/wait_until.hpp"

namespace velmora::ocr {
namespace {

using indexing::scan_state;
using testing::library_fixture;
using testing::stdout_capture;

// add_indexed_file gives this one time both to the file and to the record of its waiting pages, so
// the two agree until a test changes the file's row.
constexpr double mod_time = 1700000000.5;

// A library file as a run of the indexer leaves it: indexed, with `scanned` as its waiting pages.
std::int64_t add_indexed_file(library_fixture& lib, const std::filesystem::path& file,
                              const std::vector<int>& scanned) {
  const std::int64_t id = lib.add_file(file, mod_time);
  db::connection conn(lib.db_path);
  // The page records and the `scanned` flag are committed together, so no reader sees a file
  // marked as indexed without its waiting pages. An immediate transaction takes SQLite's write
  // lock at its start, not at the first write.
  db::transaction writing(conn, db::transaction::kind::immediate);
  indexing::page_row_writer rows(conn);
  indexing::record_scanned_pages(conn, rows, id, mod_time, scanned);
  conn.prepare("UPDATE files SET scanned=1 WHERE id=?").bind(1, id).run();
  writing.commit();
  return id;
}

// Reads the stored state through a connection of its own, so it sees only what has been committed.
// Pages count from 1 here, and a page without a record gives -1.
std::int64_t state_of(library_fixture& lib, std::int64_t id, int page) {
  db::connection conn(lib.db_path);
  auto st = conn.prepare("SELECT state FROM scanned_pages WHERE file_id=? AND page_num=?");
  st.bind(1, id).bind(2, page);
  return st.step() ? st.column_int64(0) : -1;
}

// Counts the pages that hold the phrase, not its occurrences. The double quotes make FTS5 look for
// the words side by side and in this order, so `phrase` must hold no double quote itself.
std::int64_t hits(library_fixture& lib, const std::string& phrase) {
  db::connection conn(lib.db_path);
  auto st = conn.prepare("SELECT count(*) FROM pages WHERE content MATCH ?");
  st.bind(1, "\"" + phrase + "\"");
  return st.step() ? st.column_int64(0) : -1;
}

// With a single worker the pages are taken one after another. The stop test needs page 1 finished
// before page 3 begins, and the test of unreadable files compares the printed lines by position.
ocr_options one_worker() {
  ocr_options options;
  options.workers = 1;
  return options;
}

// Runs a whole pass on the calling thread. begin_pass has to succeed before run_ocr_pass is
// called. A failed ASSERT_TRUE leaves only this helper, so the calling test goes on to its own
// checks.
void run_to_end(library_fixture& lib, ocr_status& status, const ocr_options& options) {
  ASSERT_TRUE(status.begin_pass());
  run_ocr_pass(lib.db_path, status, options);
  EXPECT_FALSE(status.snapshot().running);
}

// Two scanned pages (English, Hebrew) around a page with text of its own.
std::filesystem::path make_book(library_fixture& lib) {
  using testing::glyph_run;
  glyph_run english{"Velmora reads scanned pages", 40, 100, 24};
  // A right-to-left run is placed by its right end, hence x 560 here against 40 for the English
  // run.
  glyph_run hebrew{"ספר הספרים הגדול", 560, 100, 24, glyph_run::drawing::right_to_left};
  glyph_run text{"A page with text of its own", 40, 100, 24};
  testing::make_glyph_pdf(lib.dir / "pages.pdf", {{english}, {text}, {hebrew}});
  // These indexes count from 0, so {0, 2} turns pages 1 and 3 into images at 200 dots per inch,
  // while page 2 keeps its text.
  testing::make_scanned_pdf(lib.dir / "pages.pdf", lib.dir / "book.pdf", 200, {0, 2});
  return lib.dir / "book.pdf";
}

TEST(ocr_pass, recognises_waiting_pages_into_the_index) {
  library_fixture lib;
  // Page 2 is recorded as waiting although it has text, so the pass itself has to find out that it
  // is no scan.
  const auto id = add_indexed_file(lib, make_book(lib), {1, 2, 3});
  ocr_status status;
  stdout_capture out;
  run_to_end(lib, status, one_worker());

  EXPECT_EQ(state_of(lib, id, 1), static_cast<int>(scan_state::recognised));
  // Page 2 has text of its own and draws no image: not a scan after all.
  EXPECT_EQ(state_of(lib, id, 2), static_cast<int>(scan_state::not_a_scan));
  EXPECT_EQ(state_of(lib, id, 3), static_cast<int>(scan_state::recognised));
  // Page 2 gets no row: the pass stores text only for the pages it recognised.
  EXPECT_EQ(lib.rows_of(id), (std::vector<testing::page_row>{{id, 1, "Velmora reads scanned pages"},
                                                             {id, 3, "ספר הספרים הגדול"}}));
  EXPECT_EQ(hits(lib, "reads scanned"), 1);
  EXPECT_EQ(hits(lib, "הספרים הגדול"), 1);

  // The words are kept with their boxes for the highlight.
  db::connection conn(lib.db_path);
  const auto words = indexing::recognised_words_of(conn, (lib.dir / "book.pdf").generic_string());
  // The words are looked up by page number, so the two entries are pages 1 and 3.
  ASSERT_EQ(words.size(), 2u);
  ASSERT_EQ(words.at(3).size(), 3u);
  EXPECT_EQ(words.at(3)[0].text, "ספר");
  // Words are kept in reading order, so the first Hebrew word lies wholly to the right of the
  // second.
  EXPECT_GT(words.at(3)[0].box.x0, words.at(3)[1].box.x1);

  const indexing::scan_counts counts = indexing::count_scanned_pages(conn);
  EXPECT_EQ(counts.total(), 3);
  EXPECT_EQ(counts.waiting, 0);
  // The page found to be no scan counts as done too: two recognised and one set aside make 3.
  EXPECT_EQ(status.snapshot().pages_this_pass, 3);
  EXPECT_TRUE(status.snapshot().seconds_per_page().has_value());
  EXPECT_TRUE(out.lines().empty());

  // A second pass finds nothing left to do.
  run_to_end(lib, status, one_worker());
  // The same status is used again, and its count starts afresh with each pass: 3 before, 0 now.
  EXPECT_EQ(status.snapshot().pages_this_pass, 0);
  EXPECT_EQ(lib.rows_of(id).size(), 2u);
}

TEST(ocr_pass, a_stopped_pass_leaves_the_rest_waiting_for_the_next) {
  library_fixture lib;
  const auto id = add_indexed_file(lib, make_book(lib), {1, 3});
  ocr_status status;
  ocr_options options = one_worker();
  // The stop comes while the second page is being begun.
  options.before_page = [&](const indexing::waiting_page& page) {
    // The request comes from inside the pass, just before page 3 is recognised. That page must
    // stay waiting, not become failed, while page 1 keeps its result.
    if (page.page_number == 3) status.request_stop();
  };
  run_to_end(lib, status, options);
  EXPECT_EQ(state_of(lib, id, 1), static_cast<int>(scan_state::recognised));
  EXPECT_EQ(state_of(lib, id, 3), static_cast<int>(scan_state::waiting));
  // This word stands only on page 3, so no hit means that none of that page's text reached the
  // index.
  EXPECT_EQ(hits(lib, "הספרים"), 0);

  // The next pass, as after a restart, goes on with what waits.
  ocr_status next;
  run_to_end(lib, next, one_worker());
  // Only page 3 is done now; a count of 2 would mean that page 1 had been recognised again.
  EXPECT_EQ(next.snapshot().pages_this_pass, 1);
  EXPECT_EQ(state_of(lib, id, 3), static_cast<int>(scan_state::recognised));
  EXPECT_EQ(lib.rows_of(id).size(), 2u);
}

TEST(ocr_pass, a_file_changed_meanwhile_keeps_its_page_waiting) {
  library_fixture lib;
  const auto id = add_indexed_file(lib, make_book(lib), {1});
  ocr_status status;
  ocr_options options = one_worker();
  // A scan finds the file changed while its page is being recognised.
  options.before_page = [&](const indexing::waiting_page&) {
    // The row changes after the page was taken and before its text could be stored. The text then
    // belongs to an older state of the file, so it must be dropped and the page left for a later
    // pass.
    lib.exec("UPDATE files SET scanned=0, mod_time=1800000000 WHERE id=" + std::to_string(id));
  };
  run_to_end(lib, status, options);
  EXPECT_EQ(state_of(lib, id, 1), static_cast<int>(scan_state::waiting));
  EXPECT_TRUE(lib.rows_of(id).empty());
}

TEST(ocr_pass, waits_while_the_indexer_runs) {
  library_fixture lib;
  const auto id = add_indexed_file(lib, make_book(lib), {1});
  ocr_status status;
  ocr_options options = one_worker();
  std::atomic<bool> indexing{true};
  options.indexing_running = [&] { return indexing.load(); };
  ASSERT_TRUE(status.begin_pass());
  // The pass blocks for as long as indexing_running returns true, so it needs a thread of its own
  // while the test watches the status.
  std::thread pass([&] { run_ocr_pass(lib.db_path, status, options); });
  testing::wait_until([&] { return status.snapshot().waiting_for_indexing; },
                      std::chrono::seconds(30));
  // Until the join below, use only checks that let the test go on: an ASSERT that returned here
  // would destroy a joinable thread, which ends the whole program.
  EXPECT_TRUE(status.snapshot().waiting_for_indexing);
  // The pause gives a pass that merely reports waiting, yet works on, time to show itself in the
  // page's state.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(state_of(lib, id, 1), static_cast<int>(scan_state::waiting));
  indexing = false;
  pass.join();
  EXPECT_FALSE(status.snapshot().waiting_for_indexing);
  EXPECT_EQ(state_of(lib, id, 1), static_cast<int>(scan_state::recognised));
}

TEST(ocr_pass, unreadable_files_fail_their_pages_and_the_pass_goes_on) {
  library_fixture lib;
  testing::make_damaged_pdf(lib.dir / "damaged.pdf", 0.3);
  testing::make_pdf(lib.dir / "locked.pdf", {"secret"}, {.user_password = "pw"});
  const auto damaged = add_indexed_file(lib, lib.dir / "damaged.pdf", {1});
  const auto locked = add_indexed_file(lib, lib.dir / "locked.pdf", {1});
  // This file is recorded but never created, so each of its two pages has to fail by itself.
  const auto missing = add_indexed_file(lib, lib.dir / "missing.pdf", {1, 2});
  // The readable book is added last, so its recognised page shows that the failures before it did
  // not end the pass.
  const auto book = add_indexed_file(lib, make_book(lib), {1});
  ocr_status status;
  stdout_capture out;
  run_to_end(lib, status, one_worker());
  for (const auto id : {damaged, locked, missing})
    EXPECT_EQ(state_of(lib, id, 1), static_cast<int>(scan_state::failed)) << id;
  EXPECT_EQ(state_of(lib, missing, 2), static_cast<int>(scan_state::failed));
  EXPECT_EQ(state_of(lib, book, 1), static_cast<int>(scan_state::recognised));
  const auto lines = out.lines();
  // One line for each failed page: damaged 1, locked 1 and missing 2. The book adds none.
  ASSERT_EQ(lines.size(), 4u);
  // rfind with position 0 tests how the line starts; the reason that follows is left open.
  EXPECT_EQ(lines[0].rfind("Skipped recognising damaged.pdf, page 1: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "Skipped recognising locked.pdf, page 1: the document needs a password");
  EXPECT_EQ(lines[3].rfind("Skipped recognising missing.pdf, page 2: ", 0), 0u) << lines[3];
}

TEST(ocr_pass, a_language_without_data_ends_the_pass_and_leaves_pages_waiting) {
  library_fixture lib;
  const auto id = add_indexed_file(lib, make_book(lib), {1});
  ocr_status status;
  ocr_options options = one_worker();
  options.languages = {"xyz"};
  stdout_capture out;
  run_to_end(lib, status, options);
  // A missing language is an error of the whole pass and not of the page, so the page stays
  // waiting and can be recognised once the language is available.
  EXPECT_EQ(state_of(lib, id, 1), static_cast<int>(scan_state::waiting));
  EXPECT_NE(status.snapshot().last_error.find("xyz"), std::string::npos);
  ASSERT_EQ(out.lines().size(), 1u);
  EXPECT_EQ(out.lines()[0].rfind("OCR Error: ", 0), 0u);
}

}  // namespace
}  // namespace velmora::ocr

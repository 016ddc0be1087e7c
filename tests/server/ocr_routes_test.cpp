// The text recognition routes and the library's health report over loopback: the setting, a
// pass started, watched, stopped and resumed, its text found by "/search" and highlighted by
// "/preview_page" where the words stand on the scanned page.

#include "server/ocr_routes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "indexing/indexer_status.hpp"
#include "indexing/library_health.hpp"
#include "indexing/page_rows.hpp"
#include "indexing/page_words.hpp"
#include "indexing/scanned_pages.hpp"
#include "library/scan_status.hpp"
#include "ocr/ocr_status.hpp"
#include "schema/tables.hpp"
#include "settings/config_store.hpp"
#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/wait_until.hpp"

namespace velmora::server {
namespace {

using testing::query_escape;
using testing::send_request;

constexpr double mod_time = 1700000000.25;

// Holds the records the server works on as members, so a test can look at them directly as well as
// over HTTP, and offers helpers that start background work and wait for its end.
class ocr_routes : public ::testing::Test {
 protected:
  ocr_routes() {
    auto& context = server_.context();
    db_path_ = context.locations.DB_PATH;
    // `build_page_words` works on this database, so the tables have to be there first.
    schema::init_db(db_path_);
    // The word-forms index, as start-up creates it.
    indexing::build_page_words(db_path_, page_words_);
    // These pointers have to be set before the first request, as the routes reach the records
    // through the context.
    context.page_words = &page_words_;
    context.current_config = &config_;
    context.indexer = &indexer_;
    context.scan = &scan_;
    context.ocr = &ocr_;
  }
  ~ocr_routes() override {
    // Background work may still be going on its detached threads; it uses the records until it
    // ends.
    wait_for_scan_end();
    // Scans and indexing runs are waited out; only the recognition pass is asked to stop, so its
    // wait need not last until every page is read.
    wait_for_index_end();
    ocr_.request_stop();
    testing::wait_or_abort([this] { return !ocr_.snapshot().running; }, "a recognition pass");
  }

  json get(const std::string& target, int expected_status = 200) {
    const auto reply = send_request(server_.port(), "GET", target);
    EXPECT_EQ(reply.status, expected_status) << target;
    // Only the bodies of 200 and 400 are parsed. Another status, such as 500, gives null, since
    // its body need not be JSON.
    return reply.status == 200 || reply.status == 400 ? json::parse(reply.body) : json(nullptr);
  }
  // Returns the reply as it came, because callers also check refused requests.
  testing::http_reply post(const std::string& target, const std::string& body) {
    return send_request(server_.port(), "POST", target, {{"Content-Type", "application/json"}},
                        body);
  }

  // Makes `folder` the library's one root, scans it and runs the indexer to its end, as the page
  // does before it starts recognition.
  void scan_and_index(const std::filesystem::path& folder) {
    config_.set_root_paths(json::array({folder.generic_string()}));
    EXPECT_EQ(get("/scan_start"), json::parse(R"({"status":"started"})"));
    wait_until("/scan_status", [](const json& s) { return s["done"] == true; });
    // After the route has said done, the record itself must show that scanning is over before the
    // indexer starts on what the scan found.
    wait_for_scan_end();
    EXPECT_EQ(get("/index_start"), json::parse(R"({"status":"started"})"));
    wait_until("/index_status", [](const json& s) { return s["done"] == true; });
    wait_for_index_end();
  }

  // Asks the route every 20 ms for at most five minutes and returns the very answer that met the
  // condition, so the caller checks the same state that ended the wait.
  template <typename done>
  json wait_until(const std::string& route, done finished) {
    json status;
    if (testing::wait_until(
            [&] {
              status = get(route);
              return finished(status);
            },
            std::chrono::minutes(5), std::chrono::milliseconds(20))) {
      return status;
    }
    // An `ASSERT` cannot be used in a function that returns a value, so the failure is recorded
    // and null returned.
    ADD_FAILURE() << route << " did not say it was done";
    return nullptr;
  }
  void wait_for_scan_end() {
    testing::wait_or_abort([this] { return !scan_.snapshot().is_scanning; }, "a scan");
  }
  void wait_for_index_end() {
    testing::wait_or_abort([this] { return !indexer_.snapshot().is_indexing; }, "an indexing run");
  }

  // `running` is false before a pass as well, so this counts on `/ocr_start` having marked the
  // pass as running by the time it answers. A stopped pass ends the wait just as a finished one
  // does.
  json wait_for_pass_end() {
    return wait_until("/ocr_status", [](const json& s) { return s["running"] == false; });
  }

  // `config_` keeps its file in this folder, so the folder has to be declared before it.
  testing::temp_dir dir_;
  // Declared before the server: the records outlive it and any pass it started.
  indexing::indexer_status indexer_;
  indexing::page_words_build_status page_words_;
  library::scan_status scan_;
  ocr::ocr_status ocr_;
  settings::config_store config_{dir_ / "config.json", dir_.path()};
  testing::test_server server_;
  std::filesystem::path db_path_;
};

// Page 1 in English and page 2 in Hebrew, drawn as images at 200 dots per inch.
std::filesystem::path make_scanned_book(const testing::temp_dir& dir) {
  using testing::glyph_run;
  // The page with real text stays outside `Books`, so the library holds only its images. It is
  // kept because a test later reads from it where the words were drawn.
  testing::make_glyph_pdf(
      dir / "text.pdf",
      {{{"Scanned pages are searchable", 72, 120, 20}, {"with their words marked", 72, 160, 20}},
       {{"שלום עולם ומלואו", 540, 120, 20, glyph_run::drawing::right_to_left}}});
  testing::make_scanned_pdf(dir / "text.pdf", dir / "Books" / "scan.pdf", 200);
  return dir / "Books" / "scan.pdf";
}

TEST_F(ocr_routes, the_setting_is_off_until_turned_on_and_refuses_wrong_values) {
  json status = get("/ocr_status");
  EXPECT_EQ(status, json::parse(R"({"enabled":false,"languages":["heb","eng"],"available":true,
      "running":false,"stopping":false,"waiting_for_indexing":false,"workers":0,"pages_done":0,
      "pages_total":0,"pages_left":0,"pages_recognised":0,"pages_failed":0,"seconds_left":null,
      "current":"","error":""})"));
  // With the setting off the request still succeeds with 200; the status text tells that no pass
  // was started.
  EXPECT_EQ(get("/ocr_start"), json::parse(R"({"status":"disabled"})"));
  EXPECT_FALSE(ocr_.snapshot().running);

  EXPECT_EQ(post("/ocr_settings", R"({"enabled": true})").body, R"({"status":"ok"})");
  EXPECT_EQ(get("/ocr_status")["enabled"], true);
  // A body may carry one of the two keys alone. The other keeps its value, as the saved file below
  // shows.
  EXPECT_EQ(post("/ocr_settings", R"({"languages": ["eng", "heb"]})").body, R"({"status":"ok"})");
  EXPECT_EQ(get("/ocr_status")["languages"], json::parse(R"(["eng","heb"])"));
  // The file is compared as exact text, so the order of its keys and its spacing count too.
  EXPECT_EQ(testing::read_file(dir_ / "config.json"),
            R"({"root_paths": [], "theme_mode": 0, "ocr": {"enabled": true, )"
            R"("languages": ["eng", "heb"]}})");

  // A language is accepted only if there is data for it and it is listed once. `../eng` gets the
  // same answer as a language that does not exist.
  struct {
    const char* body;
    const char* message;
  } wrong[] = {
      {R"({"enabled": "yes"})", "\"enabled\" must be true or false"},
      {R"({"languages": []})", "\"languages\" must list one to 4 languages"},
      {R"({"languages": "heb"})", "\"languages\" must list one to 4 languages"},
      {R"({"languages": ["heb", 3]})", "\"languages\" must list names of languages"},
      {R"({"languages": ["klingon"]})", "no language data for \"klingon\""},
      {R"({"languages": ["../eng"]})", "no language data for \"../eng\""},
      {R"({"languages": ["heb", "heb"]})", "\"heb\" is listed twice"},
  };
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.body);
    const auto reply = post("/ocr_settings", w.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(json::parse(reply.body), (json{{"status", "error"}, {"message", w.message}}));
  }
  // A body that is no object is a 500, unlike the wrong values above, which get a 400 with a
  // message.
  EXPECT_EQ(post("/ocr_settings", "[true]").status, 500);
  // None of the refused bodies changed anything: the languages are still those last accepted.
  EXPECT_EQ(get("/ocr_status")["languages"], json::parse(R"(["eng","heb"])"));
}

TEST_F(ocr_routes, a_pass_makes_scans_searchable_and_highlights_them_on_the_image) {
  const auto book = make_scanned_book(dir_);
  scan_and_index(dir_ / "Books");
  // Indexing found the two scanned pages; with the setting off, nothing reads them.
  json before = get("/ocr_status");
  // Pages waiting for recognition are counted from the indexing on, before any pass has run.
  EXPECT_EQ(before["pages_total"], 2);
  EXPECT_EQ(before["pages_done"], 0);
  EXPECT_EQ(get("/ocr_start"), json::parse(R"({"status":"disabled"})"));
  EXPECT_EQ(get("/search?q=searchable"), json::array());
  // Health counts files, not pages: the two pages without text are one document.
  EXPECT_EQ(get("/library_health")["counts"]["no_text"], 1);

  post("/ocr_settings", R"({"enabled": true})");
  EXPECT_EQ(get("/ocr_start"), json::parse(R"({"status":"started"})"));
  json status = wait_for_pass_end();
  EXPECT_EQ(status["pages_done"], 2);
  EXPECT_EQ(status["pages_total"], 2);
  EXPECT_EQ(status["pages_recognised"], 2);
  EXPECT_EQ(status["error"], "");

  // One phrase from each page, so both languages have to be recognised, and each search gives the
  // book once.
  for (const char* phrase : {"pages are searchable", "שלום עולם"}) {
    SCOPED_TRACE(phrase);
    const json hits = get("/search?q=" + query_escape(phrase));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["path"], book.generic_string());
  }

  // The word-forms search finds the recognised text too: "page" finds "pages".
  const json found = get("/find?q=page");
  ASSERT_EQ(found["documents"].size(), 1u);
  EXPECT_EQ(found["documents"][0]["path"], book.generic_string());

  // The highlight lies over the words on the image: where the text page drew them.
  pdf::context ctx;
  // The text page the scan was made from serves as the measure: its place for the same words is
  // where the highlight on the image should lie.
  pdf::document text = ctx.open_pdf(dir_ / "text.pdf");
  const auto where = text.load_page(0).search_plain("words marked");
  ASSERT_EQ(where.size(), 1u);
  const auto reply = send_request(
      server_.port(), "GET",
      "/preview_page?path=" + query_escape(book.generic_string()) + "&page=1&q=words%20marked");
  ASSERT_EQ(reply.status, 200);
  const auto rects = testing::highlight_rects(reply.body);
  // The outer list has an entry for each page of the answer, and a preview is a single page; the
  // inner one holds that page's highlights.
  ASSERT_EQ(rects.size(), 1u);
  ASSERT_EQ(rects[0].size(), 1u);
  const text::quad& want = where[0][0];
  const testing::rect& got = rects[0][0];
  // The left and right edges may be off by up to 4 units, which leaves room for the inexact boxes
  // of recognised words.
  EXPECT_NEAR(got.x0, want.ul.x, 4);
  EXPECT_NEAR(got.x1, want.ur.x, 4);
  // Vertically the two only have to overlap, as a recognised box need not be as tall as the one
  // taken from the font: its top must lie above the wanted bottom and its bottom below the wanted
  // top.
  EXPECT_LT(got.y0, want.ll.y);
  EXPECT_GT(got.y1, want.ul.y);

  // The viewer's hit list finds the words on the scan too, at the same place.
  const json places =
      get("/hits?path=" + query_escape(book.generic_string()) + "&q=words%20marked");
  // The words stand once in the book, so one place is expected, and its page number counts from 1.
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0]["page"], 1);
  EXPECT_NEAR(places[0]["x"].get<double>(), want.ul.x, 4);

  const auto hebrew = send_request(server_.port(), "GET",
                                   "/preview_page?path=" + query_escape(book.generic_string()) +
                                       "&page=2&q=" + query_escape("עולם ומלואו"));
  ASSERT_EQ(hebrew.status, 200);
  // Index 0 is right although page 2 was asked for, since the preview holds that page alone.
  EXPECT_EQ(testing::highlight_rects(hebrew.body)[0].size(), 1u);
  const auto whole = send_request(
      server_.port(), "GET",
      "/pdf?path=" + query_escape(book.generic_string()) + "&q=" + query_escape("searchable"));
  ASSERT_EQ(whole.status, 200);
  const auto pages = testing::highlight_rects(whole.body);
  // The whole document comes back with both pages. The word stands only on the first, so the
  // second has an empty list rather than none.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].size(), 1u);
  EXPECT_EQ(pages[1].size(), 0u);
}

TEST_F(ocr_routes, a_stopped_pass_resumes_and_turning_the_setting_off_stops_it) {
  make_scanned_book(dir_);
  scan_and_index(dir_ / "Books");
  post("/ocr_settings", R"({"enabled": true})");
  get("/ocr_start");
  // The answer says stopping, not stopped: the pass ends later, in its own time, so the test has
  // to wait for it.
  EXPECT_EQ(get("/ocr_stop"), json::parse(R"({"status":"stopping"})"));
  json status = wait_for_pass_end();
  // How far the pass got depends on timing. It may have read no page or one, but not both, because
  // the stop follows the start at once.
  EXPECT_LT(status["pages_done"].get<int>(), 2);
  EXPECT_EQ(status["pages_total"], 2);

  // Turned off: nothing starts; turned on again: the pass goes on with what waits.
  post("/ocr_settings", R"({"enabled": false})");
  EXPECT_EQ(get("/ocr_start"), json::parse(R"({"status":"disabled"})"));
  post("/ocr_settings", R"({"enabled": true})");
  EXPECT_EQ(get("/ocr_start"), json::parse(R"({"status":"started"})"));
  // Sent right after the start, so the setting changes while a pass may still be running.
  post("/ocr_settings", R"({"enabled": false})");
  // No `/ocr_stop` is sent here. The pass may also finish before it notices the setting, so only
  // its end is checked and not how many pages it read.
  EXPECT_EQ(wait_for_pass_end()["enabled"], false);
  post("/ocr_settings", R"({"enabled": true})");
  get("/ocr_start");
  status = wait_for_pass_end();
  // The count covers all the passes together: pages read before an interruption stay done and are
  // not lost from the total.
  EXPECT_EQ(status["pages_done"], 2);
  // The book is found once, though it took several passes to read it.
  EXPECT_EQ(get("/search?q=searchable").size(), 1u);
}

TEST_F(ocr_routes, library_health_tells_why_each_file_could_not_be_read) {
  const auto lib = dir_ / "Library";
  // The second page is blank, yet this file is missing from the report below: a page with nothing
  // on it does not count as lacking text.
  testing::make_pdf(lib / "text.pdf", {"ordinary text", ""});
  testing::make_pdf(lib / "locked.pdf", {"secret text"}, {.user_password = "pw"});
  testing::make_damaged_pdf(lib / "damaged.pdf", 0.4);
  // Lies outside `Library`, so this source of the two scans is not reported or indexed itself.
  testing::make_pdf(dir_ / "pages.pdf", {"a page of words", "another page of words"});
  testing::make_scanned_pdf(dir_ / "pages.pdf", lib / "Scans" / "image-only.pdf", 72);
  // With `{1}` only one of the two pages becomes an image, which makes the reason `partial_text`
  // instead of `no_text`.
  testing::make_scanned_pdf(dir_ / "pages.pdf", lib / "Scans" / "half.pdf", 72, {1});
  scan_and_index(lib);

  const json all = get("/library_health");
  // Every reason is listed, also those with a count of 0. The four files counted are the four
  // entries checked next.
  EXPECT_EQ(all["counts"], json::parse(R"({"needs_password":1,"damaged":1,"too_large":0,
      "too_slow":0,"no_text":1,"partial_text":1})"));
  std::map<std::string, json> by_name;
  // Files are looked up by name because the order of the report is not part of the test; this
  // needs the names to be unique.
  for (const auto& f : all["files"]) by_name[f["name"].get<std::string>()] = f;
  ASSERT_EQ(by_name.size(), 4u) << all.dump();
  EXPECT_EQ(by_name["locked.pdf"], (json{{"path", (lib / "locked.pdf").generic_string()},
                                         {"name", "locked.pdf"},
                                         {"folder", "Library"},
                                         {"reason", "needs_password"},
                                         {"message", "the document needs a password to be read"},
                                         // A locked file is not read far enough to count its pages.
                                         {"pages", 0},
                                         {"pages_without_text", 0},
                                         {"pages_recognised", 0}}));
  EXPECT_EQ(by_name["damaged.pdf"]["reason"], "damaged");
  // Only the presence of a message is checked here, not its wording, unlike that of the locked
  // file.
  EXPECT_NE(by_name["damaged.pdf"]["message"], "");
  EXPECT_EQ(by_name["image-only.pdf"]["reason"], "no_text");
  // The folder is the name of the one directly above the file, not a path from the root.
  EXPECT_EQ(by_name["image-only.pdf"]["folder"], "Scans");
  EXPECT_EQ(by_name["image-only.pdf"]["pages_without_text"], 2);
  EXPECT_EQ(by_name["half.pdf"]["reason"], "partial_text");
  EXPECT_EQ(by_name["half.pdf"]["pages_without_text"], 1);

  const json locked = get("/library_health?reason=needs_password");
  ASSERT_EQ(locked["files"].size(), 1u);
  EXPECT_EQ(locked["files"][0]["name"], "locked.pdf");
  // The filter narrows the list of files only; the counts still describe the whole library.
  EXPECT_EQ(locked["counts"], all["counts"]);
  // An unknown reason is refused, so a misspelt filter cannot pass for a library without such
  // files.
  EXPECT_EQ(get("/library_health?reason=healthy", 400),
            json::parse(R"({"status":"error","message":"no such reason: healthy"})"));

  // Made readable, the locked and damaged files lose their reasons at their next reading; a
  // file that leaves the library takes its reason with it.
  testing::make_pdf(lib / "locked.pdf", {"no longer secret"});
  testing::make_pdf(lib / "damaged.pdf", {"mended"});
  // Moves the times five seconds on, so the rewritten files differ from their earlier modification
  // times even where the file system keeps those coarsely.
  for (const char* name : {"locked.pdf", "damaged.pdf"})
    std::filesystem::last_write_time(
        lib / name, std::filesystem::last_write_time(lib / name) + std::chrono::seconds(5));
  std::filesystem::remove(lib / "Scans" / "half.pdf");
  scan_and_index(lib);
  const json after = get("/library_health");
  // Only the file that was left alone keeps its reason: two were mended and one was removed, so 4
  // - 3 = 1 remains.
  EXPECT_EQ(after["counts"], json::parse(R"({"needs_password":0,"damaged":0,"too_large":0,
      "too_slow":0,"no_text":1,"partial_text":0})"));
  ASSERT_EQ(after["files"].size(), 1u);
  EXPECT_EQ(after["files"][0]["name"], "image-only.pdf");
  // Losing the reason is not enough: the text of the mended file has to be searchable as well.
  EXPECT_EQ(get("/search?q=mended").size(), 1u);
}

}  // namespace
}  // namespace velmora::server

// The text recognition routes and the library's health report over loopback: the setting, a
// pass started, watched, stopped and resumed, its text found by "/search" and highlighted by
// "/preview_page" where the words stand on the scanned page.

#include "server/ocr_routes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/database.hpp"
#include "indexing/indexer_status.hpp"
#include "indexing/library_health.hpp"
#include "indexing/page_rows.hpp"
#include "indexing/scanned_pages.hpp"
#include "library/library_db.hpp"
#include "ocr/ocr_status.hpp"
#include "settings/config_store.hpp"
#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace velmora::server {
namespace {

using testing::query_escape;
using testing::send_request;

constexpr double mod_time = 1700000000.25;

class ocr_routes : public ::testing::Test {
 protected:
  ocr_routes() {
    auto& context = server_.context();
    db_path_ = context.locations.DB_PATH;
    library::init_db(db_path_);
    context.current_config = &config_;
    context.indexer = &indexer_;
    context.ocr = &ocr_;
  }
  ~ocr_routes() override {
    // A pass may still be going on its detached thread; it uses the records until it ends.
    ocr_.request_stop();
    while (ocr_.snapshot().running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  json get(const std::string& target, int expected_status = 200) {
    const auto reply = send_request(server_.port(), "GET", target);
    EXPECT_EQ(reply.status, expected_status) << target;
    return reply.status == 200 || reply.status == 400 ? json::parse(reply.body) : json(nullptr);
  }
  testing::http_reply post(const std::string& target, const std::string& body) {
    return send_request(server_.port(), "POST", target, {{"Content-Type", "application/json"}},
                        body);
  }

  // A library file as the indexer leaves it, its `scans` waiting for recognition.
  std::int64_t add_indexed_file(const std::filesystem::path& file, const std::vector<int>& scans) {
    db::connection conn(db_path_);
    db::transaction writing(conn, db::transaction::kind::immediate);
    conn.prepare("INSERT INTO files (path, filename, mod_time, scanned) VALUES (?, ?, ?, 1)")
        .bind(1, file.generic_string())
        .bind(2, file.filename().string())
        .bind(3, mod_time)
        .run();
    const std::int64_t id = conn.last_insert_rowid();
    indexing::page_row_writer rows(conn);
    indexing::record_scanned_pages(conn, rows, id, mod_time, scans);
    writing.commit();
    return id;
  }

  json wait_for_pass_end() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < deadline) {
      json status = get("/ocr_status");
      if (status["running"] == false) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the pass did not end";
    return nullptr;
  }

  testing::temp_dir dir_;
  // Declared before the server: the records outlive it and any pass it started.
  indexing::indexer_status indexer_;
  ocr::ocr_status ocr_;
  settings::config_store config_{dir_ / "config.json", dir_.path()};
  testing::test_server server_;
  std::filesystem::path db_path_;
};

// Page 1 in English and page 2 in Hebrew, drawn as images at 200 dots per inch.
std::filesystem::path make_scanned_book(const testing::temp_dir& dir) {
  using testing::glyph_run;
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
  EXPECT_EQ(get("/ocr_start"), json::parse(R"({"status":"disabled"})"));
  EXPECT_FALSE(ocr_.snapshot().running);

  EXPECT_EQ(post("/ocr_settings", R"({"enabled": true})").body, R"({"status":"ok"})");
  EXPECT_EQ(get("/ocr_status")["enabled"], true);
  EXPECT_EQ(post("/ocr_settings", R"({"languages": ["eng", "heb"]})").body, R"({"status":"ok"})");
  EXPECT_EQ(get("/ocr_status")["languages"], json::parse(R"(["eng","heb"])"));
  EXPECT_EQ(testing::read_file(dir_ / "config.json"),
            R"({"root_paths": [], "theme_mode": 0, "ocr": {"enabled": true, )"
            R"("languages": ["eng", "heb"]}})");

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
  EXPECT_EQ(post("/ocr_settings", "[true]").status, 500);
  EXPECT_EQ(get("/ocr_status")["languages"], json::parse(R"(["eng","heb"])"));
}

TEST_F(ocr_routes, a_pass_makes_scans_searchable_and_highlights_them_on_the_image) {
  const auto book = make_scanned_book(dir_);
  add_indexed_file(book, {1, 2});
  post("/ocr_settings", R"({"enabled": true})");
  EXPECT_EQ(get("/ocr_start"), json::parse(R"({"status":"started"})"));
  json status = wait_for_pass_end();
  EXPECT_EQ(status["pages_done"], 2);
  EXPECT_EQ(status["pages_total"], 2);
  EXPECT_EQ(status["pages_recognised"], 2);
  EXPECT_EQ(status["error"], "");

  for (const char* phrase : {"pages are searchable", "שלום עולם"}) {
    SCOPED_TRACE(phrase);
    const json hits = get("/search?q=" + query_escape(phrase));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["path"], book.generic_string());
  }

  // The highlight lies over the words on the image: where the text page drew them.
  mupdf::context ctx;
  mupdf::document text = ctx.open_pdf(dir_ / "text.pdf");
  const auto where = text.load_page(0).search_plain("words marked");
  ASSERT_EQ(where.size(), 1u);
  const auto reply = send_request(
      server_.port(), "GET",
      "/preview_page?path=" + query_escape(book.generic_string()) + "&page=1&q=words%20marked");
  ASSERT_EQ(reply.status, 200);
  const auto rects = testing::highlight_rects(reply.body);
  ASSERT_EQ(rects.size(), 1u);
  ASSERT_EQ(rects[0].size(), 1u);
  const mupdf::quad& want = where[0][0];
  const testing::rect& got = rects[0][0];
  EXPECT_NEAR(got.x0, want.ul.x, 4);
  EXPECT_NEAR(got.x1, want.ur.x, 4);
  EXPECT_LT(got.y0, want.ll.y);
  EXPECT_GT(got.y1, want.ul.y);

  const auto hebrew = send_request(server_.port(), "GET",
                                   "/preview_page?path=" + query_escape(book.generic_string()) +
                                       "&page=2&q=" + query_escape("עולם ומלואו"));
  ASSERT_EQ(hebrew.status, 200);
  EXPECT_EQ(testing::highlight_rects(hebrew.body)[0].size(), 1u);
  const auto whole = send_request(
      server_.port(), "GET",
      "/pdf?path=" + query_escape(book.generic_string()) + "&q=" + query_escape("searchable"));
  ASSERT_EQ(whole.status, 200);
  const auto pages = testing::highlight_rects(whole.body);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].size(), 1u);
  EXPECT_EQ(pages[1].size(), 0u);
}

TEST_F(ocr_routes, a_stopped_pass_resumes_and_turning_the_setting_off_stops_it) {
  const auto book = make_scanned_book(dir_);
  add_indexed_file(book, {1, 2});
  post("/ocr_settings", R"({"enabled": true})");
  get("/ocr_start");
  EXPECT_EQ(get("/ocr_stop"), json::parse(R"({"status":"stopping"})"));
  json status = wait_for_pass_end();
  EXPECT_LT(status["pages_done"].get<int>(), 2);
  EXPECT_EQ(status["pages_total"], 2);

  // Turned off: nothing starts; turned on again: the pass goes on with what waits.
  post("/ocr_settings", R"({"enabled": false})");
  EXPECT_EQ(get("/ocr_start"), json::parse(R"({"status":"disabled"})"));
  post("/ocr_settings", R"({"enabled": true})");
  EXPECT_EQ(get("/ocr_start"), json::parse(R"({"status":"started"})"));
  post("/ocr_settings", R"({"enabled": false})");
  EXPECT_EQ(wait_for_pass_end()["enabled"], false);
  post("/ocr_settings", R"({"enabled": true})");
  get("/ocr_start");
  status = wait_for_pass_end();
  EXPECT_EQ(status["pages_done"], 2);
  EXPECT_EQ(get("/search?q=searchable").size(), 1u);
}

TEST_F(ocr_routes, library_health_lists_the_files_with_their_reasons) {
  const auto locked = add_indexed_file(dir_ / "Books" / "locked.pdf", {});
  const auto scan = add_indexed_file(dir_ / "Scans" / "scan.pdf", {1});
  {
    db::connection conn(db_path_);
    indexing::file_reading password;
    password.failure = indexing::health_reason::needs_password;
    password.message = "the document needs a password";
    password.page_count = 2;
    indexing::record_file_health(conn, locked, password);
    indexing::file_reading image_only;
    image_only.page_count = 1;
    image_only.scanned_pages = {1};
    indexing::record_file_health(conn, scan, image_only);
  }
  const json all = get("/library_health");
  EXPECT_EQ(all["counts"], json::parse(R"({"needs_password":1,"damaged":0,"too_large":0,
      "too_slow":0,"no_text":1,"partial_text":0})"));
  ASSERT_EQ(all["files"].size(), 2u);
  EXPECT_EQ(all["files"][0], (json{{"path", (dir_ / "Books" / "locked.pdf").generic_string()},
                                   {"name", "locked.pdf"},
                                   {"folder", "Books"},
                                   {"reason", "needs_password"},
                                   {"message", "the document needs a password"},
                                   {"pages", 2},
                                   {"pages_without_text", 2},
                                   {"pages_recognised", 0}}));
  EXPECT_EQ(all["files"][1]["reason"], "no_text");

  const json scans = get("/library_health?reason=no_text");
  ASSERT_EQ(scans["files"].size(), 1u);
  EXPECT_EQ(scans["files"][0]["name"], "scan.pdf");
  EXPECT_EQ(scans["counts"], all["counts"]);
  EXPECT_EQ(get("/library_health?reason=").size(), all.size());
  EXPECT_EQ(get("/library_health?reason=healthy", 400),
            json::parse(R"({"status":"error","message":"no such reason: healthy"})"));
}

}  // namespace
}  // namespace velmora::server

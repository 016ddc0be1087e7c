// Real Hebrew documents from four producers, end to end over loopback: the library is scanned and
// indexed through the routes, and phrases a reader sees on a page, typed in reading order, are
// found by the search and highlighted in the whole document and in the page's preview.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "indexing/indexer_status.hpp"
#include "json_form/json_form.hpp"
#include "library/scan_status.hpp"
#include "schema/tables.hpp"
#include "server/answers.hpp"
#include "settings/config_store.hpp"
#include "support/pdf_maker.hpp"
#include "support/test_server.hpp"
#include "support/wait_until.hpp"

namespace velmora::server {
namespace {

namespace fs = std::filesystem;

using testing::query_escape;

// One library of the four fixtures, scanned and indexed once for all the tests here.
class hebrew_library : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { library = new indexed_library; }
  static void TearDownTestSuite() {
    delete library;
    library = nullptr;
  }

  struct indexed_library {
    indexed_library()
        : settings(server.context().locations.CONFIG_FILE, server.context().locations.DATA_DIR) {
      const auto& locations = server.context().locations;
      schema::init_db(locations.DB_PATH);
      server.context().current_config = &settings;
      server.context().scan = &scan;
      server.context().indexer = &indexer;
      // A Hebrew folder name on the way, as a user's library has.
      folder = server.folder() / "lib" / "\xd7\xa1\xd7\xa4\xd7\xa8\xd7\x99\xd7\x9d";
      fs::create_directories(folder);
      for (const char* name : {"lualatex-book-example.pdf", "typst-manual.pdf",
                               "word365-lab-exercise.pdf", "xelatex-calculus-summary.pdf"})
        fs::copy_file(fs::path(VELMORA_FIXTURES_DIR "/hebrew") / name, folder / name);
      settings.set_root_paths(json::array({(server.folder() / "lib").string()}));
      EXPECT_EQ(get("/scan_start").status, 200);
      wait_until("/scan_status", "is_scanning");
      EXPECT_EQ(get("/index_start").status, 200);
      wait_until("/index_status", "is_indexing");
    }
    ~indexed_library() {
      // A run still going on its thread would meet freed records.
      testing::wait_or_abort(
          [this] { return !scan.snapshot().is_scanning && !indexer.snapshot().is_indexing; },
          "a scan or an indexing run");
    }

    testing::http_reply get(const std::string& target) {
      return testing::send_request(server.port(), "GET", target);
    }
    void wait_until(const std::string& route, const char* busy) {
      const bool ended = testing::wait_until(
          [&] {
            const json status = json::parse(get(route).body, nullptr, false);
            return status.is_object() && status.value(busy, true) == false;
          },
          std::chrono::seconds(30));
      if (!ended) ADD_FAILURE() << route << " never ended";
    }
    std::string path_of(const std::string& name) const { return (folder / name).generic_string(); }

    // Declared before the server: they outlive it and the runs it started.
    library::scan_status scan;
    indexing::indexer_status indexer;
    testing::test_server server;
    settings::config_store settings;
    fs::path folder;
  };

  static indexed_library* library;
};
hebrew_library::indexed_library* hebrew_library::library = nullptr;

TEST_F(hebrew_library, phrases_a_reader_sees_are_found_and_highlighted_on_their_page) {
  struct case_t {
    const char* file;
    int page;
    std::string phrase;
  };
  // Read off the rendered pages; each producer draws Hebrew its own way.
  const case_t cases[] = {
      // Office: each line in visual order, with space glyphs.
      {"word365-lab-exercise.pdf", 1, "הפקולטה לפיסיקה"},
      {"word365-lab-exercise.pdf", 1, "קבצי נתונים"},
      {"word365-lab-exercise.pdf", 1, "רקע תאורטי"},
      {"word365-lab-exercise.pdf", 2, "קבצי המדידה נראים"},
      {"word365-lab-exercise.pdf", 2, "שימו לב לשם הקבצים"},
      // LuaTeX: reading order, no space glyphs.
      {"lualatex-book-example.pdf", 1, "ספר בדיקה לתבנית"},
      {"lualatex-book-example.pdf", 1, "הדגמת תכונות התבנית"},
      {"lualatex-book-example.pdf", 1, "יורם סגל"},
      {"lualatex-book-example.pdf", 5, "פרק שני - טבלאות ואיורים"},
      // XeLaTeX: visual order, no space glyphs.
      {"xelatex-calculus-summary.pdf", 1, "פונקציות קדומות ואינטגרל"},
      {"xelatex-calculus-summary.pdf", 5, "אינטגרציה בחלקים"},
      {"xelatex-calculus-summary.pdf", 5, "פונקציות גזירות"},
      {"xelatex-calculus-summary.pdf", 5, "לפי ההנחה קיימת"},
      // Typst: this manual holds English only; it goes through the same paths.
      {"typst-manual.pdf", 1, "Suppressing numbering"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " page " + std::to_string(c.page) + ": " + c.phrase);
    const std::string path = library->path_of(c.file);

    const json found =
        json::parse(library->get("/search?q=" + query_escape(c.phrase)).body, nullptr, false);
    ASSERT_TRUE(found.is_array());
    bool on_page = false;
    for (const auto& r : found)
      on_page = on_page || (r.at("path") == path && r.at("page") == c.page);
    EXPECT_TRUE(on_page) << to_answer_text(found);

    const auto whole =
        library->get("/pdf?path=" + query_escape(path) + "&q=" + query_escape(c.phrase));
    ASSERT_EQ(whole.status, 200);
    const auto rects = testing::highlight_rects(whole.body);
    ASSERT_GE(rects.size(), static_cast<std::size_t>(c.page));
    EXPECT_GE(rects[static_cast<std::size_t>(c.page - 1)].size(), 1u);

    const auto preview = library->get("/preview_page?path=" + query_escape(path) + "&page=" +
                                      std::to_string(c.page) + "&q=" + query_escape(c.phrase));
    ASSERT_EQ(preview.status, 200);
    const auto preview_rects = testing::highlight_rects(preview.body);
    ASSERT_EQ(preview_rects.size(), 1u);
    EXPECT_GE(preview_rects[0].size(), 1u);
    for (const auto& r : preview_rects[0]) {
      EXPECT_LT(r.x0, r.x1);
      EXPECT_LT(r.y0, r.y1);
    }
  }
}

TEST_F(hebrew_library, a_phrase_typed_backwards_is_not_found) {
  // The stored texts read forwards: the reversed letters of a visual-order line are no match.
  const json found = json::parse(library->get("/search?q=" + query_escape("הקיסיפל הטלוקפה")).body,
                                 nullptr, false);
  EXPECT_EQ(found, json::array());
  const auto preview = library->get(
      "/preview_page?path=" + query_escape(library->path_of("word365-lab-exercise.pdf")) +
      "&page=1&q=" + query_escape("הקיסיפל הטלוקפה"));
  ASSERT_EQ(preview.status, 200);
  EXPECT_EQ(testing::highlight_rects(preview.body).at(0).size(), 0u);
}

}  // namespace
}  // namespace velmora::server

// The JSON answers as they go over the wire, byte for byte: key order, number forms (an integer
// page is no 2.0), escapes and UTF-8 text, for the answers that are shaped from the domain's
// plain results.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "db/database.hpp"
#include "indexing/indexer_status.hpp"
#include "library/scan_status.hpp"
#include "schema/tables.hpp"
#include "server/answers.hpp"
#include "settings/config_store.hpp"
#include "support/test_server.hpp"
#include "support/wait_until.hpp"

namespace velmora::server {
namespace {

// "ספרים" and "שלום" in UTF-8.
const std::string books = "\xd7\xa1\xd7\xa4\xd7\xa8\xd7\x99\xd7\x9d";
const std::string shalom = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";

// A running server that answers from objects the test holds. The constructor points the server's
// context at them, so a test sets a state directly and then reads it over HTTP.
class answers_test : public ::testing::Test {
 protected:
  answers_test() : locations(server.context().locations) {
    server.context().current_config = &settings;
    server.context().scan = &scan;
    server.context().indexer = &indexer;
  }
  // A destructor's body runs before the members are destroyed, so the indexer's record still
  // exists during the wait.
  ~answers_test() override {
    // A run that a reset started uses the record until it ends.
    testing::wait_or_abort([this] { return !indexer.snapshot().is_indexing; }, "an indexing run");
  }

  // Adds a file with one stored page.
  void add_page(const std::string& path, const std::string& name, int page,
                const std::string& text) {
    db::connection conn(locations.DB_PATH);
    conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, ?, 1.5)")
        .bind(1, path)
        .bind(2, name)
        .run();
    // The last rowid is read while the values are bound, before this insert runs, so it is still
    // the id of the files row above.
    conn.prepare("INSERT INTO pages (file_id, page_num, content) VALUES (?, ?, ?)")
        .bind(1, conn.last_insert_rowid())
        .bind(2, page)
        .bind(3, text)
        .run();
  }

  // A failed request is expected to come with status 200 and JSON too; its failure stands in the
  // body.
  std::string body_of(const std::string& target) {
    const testing::http_reply reply = testing::send_request(server.port(), "GET", target);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.header("Content-Type"), "application/json") << target;
    return reply.body;
  }

  // Declared first because members are initialised in this order: locations refers into the
  // server's context, and settings takes its paths from locations.
  testing::test_server server;
  data_locations& locations;
  settings::config_store settings{locations.CONFIG_FILE, locations.DATA_DIR};
  library::scan_status scan;
  indexing::indexer_status indexer;
};

TEST(answer_text, is_compact_utf8) {
  const json value = {{"status", "ok"}, {"path", "ספר \xF0\x9F\x98\x80.pdf"}, {"n", 0.1}};
  EXPECT_EQ(to_answer_text(value),
            "{\"status\":\"ok\",\"path\":\"ספר \xF0\x9F\x98\x80.pdf\",\"n\":0.1}");
  // The byte FF is not valid UTF-8. It becomes the replacement character U+FFFD, in bytes EF BF
  // BD, instead of making the answer fail.
  EXPECT_EQ(to_answer_text(json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

TEST_F(answers_test, reports_and_search_results_keep_their_form) {
  schema::init_db(locations.DB_PATH);
  const std::string folder = "/lib/" + books;
  // The quotes in the name must come out escaped in both path and name.
  add_page(folder + "/a \"b\".pdf", "a \"b\".pdf", 2, "alpha beta gamma");
  // The stored text has one backslash, which JSON doubles; sent as it is, "\t" would be read as a
  // tab. The file lies directly under the root, so its folder is "/".
  add_page("/" + shalom + ".pdf", shalom + ".pdf", 7, "beta\\tab");
  // The 3 is no path, but it shows that the stored list is answered as it is, with the number
  // still an integer.
  settings.set_root_paths(json::array({folder, 3}));
  settings.set_theme_mode(0.5);
  indexer.set_total_files(7);
  indexer.set_processed(3);
  indexer.set_current(shalom + ".pdf");
  // Asking for a stop with no run going sets stop_flag and leaves is_indexing false.
  indexer.request_stop();

  const struct {
    const char* target;
    std::string body;
  } cases[] = {
      {"/get_init", R"({"paths":["/lib/)" + books + R"(",3],"theme_mode":0.5})"},
      {"/scan_status", R"({"is_scanning":false,"total_files":0,"done":false})"},
      {"/index_status", R"({"is_indexing":false,"total_files":7,"processed":3,"current":")" +
                            shalom + R"(.pdf","done":false,"stop_flag":true})"},
      {"/search?q=alpha%20BETA", R"([{"path":"/lib/)" + books +
                                     R"(/a \"b\".pdf","name":"a \"b\".pdf","folder":")" + books +
                                     R"(","page":2,"snippet":"alpha beta gamma"}])"},
      {"/search?q=tab", R"([{"path":"/)" + shalom + R"(.pdf","name":")" + shalom +
                            R"(.pdf","folder":"/","page":7,"snippet":"beta\\tab"}])"},
      {"/search?q=none", "[]"},
      {"/search?q=%22", "[]"},
      {"/get_tree", R"({"tree":{"children":[]},"flat":[]})"},
  };
  // "alpha BETA" finds one page, in any case of letters: the other page has beta but not alpha.
  // The folder in a result is the last part of its path. A lone quote (%22) gives an empty list,
  // not an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(body_of(c.target), c.body);
  }
}

TEST_F(answers_test, about_names_the_version_of_the_source) {
  std::ifstream file(VELMORA_VERSION_FILE);
  std::string version;
  std::getline(file, version);
  // A file that cannot be opened leaves the string empty, and the test stops here rather than
  // comparing with an empty version.
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(body_of("/about"), R"({"version":")" + version + R"("})");
}

TEST_F(answers_test, a_reset_answers_ok) {
  schema::init_db(locations.DB_PATH);
  // The answer can come while the indexing run is still going; the fixture's destructor waits for
  // its end.
  EXPECT_EQ(body_of("/clear_index"), R"({"status":"ok"})");
}

TEST_F(answers_test, a_failed_reset_answers_the_failure_text) {
  // SQLite's own message for a database it cannot open.
  locations.DB_PATH = locations.DATA_DIR / "missing" / "library.db";
  // The changed path reaches the server because locations is a reference into its context. The
  // folder "missing" does not exist, so SQLite cannot create the file in it.
  EXPECT_EQ(body_of("/clear_index"),
            R"({"status":"error","message":"unable to open database file"})");
}

}  // namespace
}  // namespace velmora::server

namespace velmora::server {
namespace {

TEST(find_answer, keeps_its_keys_in_order_with_integer_numbers) {
  indexing::find_results results;
  results.total_pages = 3;
  results.total_documents = 1;
  // The values of a term are its text, phrase and excluded. The second term sets both flags, so
  // each appears in the answer as true and as false.
  results.query.terms = {{"\xd7\x91\xd7\x99\xd7\xaa", false, false}, {"old", true, true}};
  indexing::found_document document;
  document.path = "/lib/a.pdf";
  document.name = "a.pdf";
  document.folder = "lib";
  document.page_count = 3;
  // The snippet comes in three parts: the text before the match, the match and the text after it.
  // The answer gives them joined and as a list, and the empty last part keeps its place there.
  document.pages.push_back({2, {"x ", "\xd7\x94\xd7\x91\xd7\x99\xd7\xaa", ""}});
  results.documents.push_back(document);
  results.exact_totals = false;
  // Nothing here sets ranked: true is what an untouched result gives, whereas exact_totals was
  // changed to false above.
  EXPECT_EQ(to_answer_text(find_answer(results)),
            "{\"total_pages\":3,\"total_documents\":1,\"documents\":[{\"path\":\"/lib/a.pdf\","
            "\"name\":\"a.pdf\",\"folder\":\"lib\",\"page_count\":3,\"pages\":[{\"page\":2,"
            "\"snippet\":\"x \xd7\x94\xd7\x91\xd7\x99\xd7\xaa\",\"snippet_parts\":[\"x \","
            "\"\xd7\x94\xd7\x91\xd7\x99\xd7\xaa\",\"\"]}]}],\"query\":{\"terms\":[{\"text\":"
            "\"\xd7\x91\xd7\x99\xd7\xaa\",\"phrase\":false,\"excluded\":false},{\"text\":\"old\","
            "\"phrase\":true,\"excluded\":true}]},\"ranked\":true,\"exact_totals\":false}");
  // The four values differ within each type, true and false, 5 and 9, so two fields in swapped
  // places would show.
  EXPECT_EQ(to_answer_text(find_status_answer({true, false, 5, 9})),
            "{\"is_building\":true,\"done\":false,\"built_pages\":5,\"total_pages\":9}");
}

}  // namespace
}  // namespace velmora::server

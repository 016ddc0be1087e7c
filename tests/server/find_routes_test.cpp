/*
 * Checks the search routes end to end by sending HTTP requests to a running test server and
 * comparing status, JSON or PDF bytes. The fixture tests share one indexed library, built before
 * the first of them and only read afterwards, so their order does not matter. The last test builds
 * its own server and database, because it starts indexing through a route and finally drops a
 * table. In both setups the tables and word index are created first, then the file rows, then the
 * indexer runs, and searches start after that.
 */
#include "server/find_routes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "indexing/document_fields.hpp"
#include "indexing/indexer_status.hpp"
#include "indexing/page_indexer.hpp"
#include "indexing/page_words.hpp"
#include "json_form/json_form.hpp"
#include "schema/tables.hpp"
#include "settings/config_store.hpp"
#include "support/pdf_maker.hpp"
#include "support/test_server.hpp"
#include "support/wait_until.hpp"

namespace velmora::server {
namespace {

using testing::query_escape;
using testing::send_request;

// The real server over a library of 101 one-page documents with the word "common", one of
// them with "rare" too, and a Hebrew document, indexed as the indexer does it.
class find_routes_test : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the 102 documents are made and indexed a single time. A test
  // that changed this library would affect the ones after it.
  static void SetUpTestSuite() { shared = new indexed_library; }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }

  struct indexed_library {
    // The word index is built while the files table is still empty; the build status test relies
    // on that order. EXPECT is used here because a fatal ASSERT returns from its function, which
    // does not compile in a constructor.
    indexed_library() {
      const auto& locations = server.context().locations;
      schema::init_db(locations.DB_PATH);
      indexing::build_page_words(locations.DB_PATH, built);
      server.context().page_words = &built;
      const auto lib = server.folder() / "lib";
      std::filesystem::create_directories(lib);
      {
        // The inner block closes this connection before the indexer opens the same database by its
        // path.
        db::connection conn(locations.DB_PATH);
        auto insert = conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, ?, 0)");
        // 101 is one more than the largest answer of 100, so the cap on the limit can be seen.
        // Only doc50.pdf gets "rare".
        for (int i = 0; i < 101; ++i) {
          const std::string name = "doc" + std::to_string(i) + ".pdf";
          testing::make_pdf(lib / name, {i == 50 ? "a common and rare page" : "common words"});
          insert.bind(1, (lib / name).generic_string()).bind(2, name).run();
          // The prepared statement is used again on the next pass, so it is reset before new
          // values are bound.
          insert.reset();
        }
        testing::glyph_run run;
        run.text = "\u05d4\u05d1\u05d9\u05ea \u05d2\u05d3\u05d5\u05dc";
        run.x = 500;
        run.order = testing::glyph_run::drawing::right_to_left;
        testing::make_glyph_pdf(lib / "hebrew.pdf", {{run}});
        hebrew = (lib / "hebrew.pdf").generic_string();
        insert.bind(1, hebrew).bind(2, "hebrew.pdf").run();
      }
      indexing::indexer_status status;
      EXPECT_TRUE(status.begin_run());
      indexing::content_indexer_worker(locations.DB_PATH, status);
    }
    // Declared before the server, so it is destroyed after it: the server's context keeps a
    // pointer to this status.
    indexing::page_words_build_status built;
    testing::test_server server;
    std::string hebrew;
  };
  static indexed_library* shared;

  // Parsing is told not to throw, so a malformed body gives a discarded value and shows up as a
  // failed check in the caller.
  static json get_json(const std::string& target) {
    const auto reply = send_request(shared->server.port(), "GET", target);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    return json::parse(reply.body, nullptr, false);
  }
};

find_routes_test::indexed_library* find_routes_test::shared = nullptr;

TEST_F(find_routes_test, answers_documents_with_totals_and_takes_offset_and_limit) {
  struct case_t {
    const char* name;
    std::string target;
    std::size_t documents;
  };
  // With 101 matches, offset 95 leaves 101 - 95 = 6 documents even though the limit allows 100. A
  // limit of 1000 is cut to 100, while 0 and "abc" fall back to 20.
  const case_t cases[] = {
      {"twenty by default", "/find?q=common", 20},
      {"a limit", "/find?q=common&limit=5", 5},
      {"at most a hundred", "/find?q=common&limit=1000", 100},
      {"a limit that is no number takes the default", "/find?q=common&limit=abc", 20},
      {"a limit below one takes the default", "/find?q=common&limit=0", 20},
      {"an offset", "/find?q=common&offset=95&limit=100", 6},
      {"an offset past the end", "/find?q=common&offset=500", 0},
      {"an offset that is no number is none", "/find?q=common&offset=x&limit=3", 3},
      {"a negative offset is none", "/find?q=common&offset=-4&limit=3", 3},
      {"no query", "/find", 0},
      {"an operator alone", "/find?q=" + query_escape("OR"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json answer = get_json(c.target);
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer["documents"].size(), c.documents);
    // Totals count the whole result, not the slice returned: limit=5 still reports 101. They are
    // checked just for the cases that return documents.
    if (c.documents > 0) {
      EXPECT_EQ(answer["total_documents"], 101);
      EXPECT_EQ(answer["total_pages"], 101);
    }
  }
}

TEST_F(find_routes_test, ranks_and_shapes_each_document) {
  // Both words are required: "common" alone matches 101 documents, but doc50.pdf is the one that
  // also has "rare".
  const json answer = get_json("/find?q=" + query_escape("rare common"));
  EXPECT_EQ(answer["total_documents"], 1);
  const json& document = answer["documents"][0];
  EXPECT_EQ(document["name"], "doc50.pdf");
  EXPECT_EQ(document["folder"], "lib");
  EXPECT_EQ(document["page_count"], 1);
  EXPECT_EQ(document["pages"][0]["page"], 1);
  EXPECT_EQ(document["pages"][0]["snippet"], "a common and rare page");
  // Parts alternate between plain and matched text, starting with plain, so the odd indexes 1 and
  // 3 are the matches. Joined together they give the snippet again.
  EXPECT_EQ(document["pages"][0]["snippet_parts"],
            json::array({"a ", "common", " and ", "rare", " page"}));
  EXPECT_EQ(answer["query"]["terms"][0]["text"], "rare");

  // The path from the first answer is sent back as a filter and narrows 101 matches to that one
  // document.
  const json path =
      get_json("/find?q=common&path=" + query_escape(document["path"].get<std::string>()));
  ASSERT_EQ(path["documents"].size(), 1u);
  EXPECT_EQ(path["documents"][0]["name"], "doc50.pdf");
}

TEST_F(find_routes_test, echoes_phrases_and_exclusions_as_typed) {
  // The double space inside the phrase comes back as one, the leading minus becomes the excluded
  // flag, and "Rare" keeps its capital. The hyphen within "x-y" excludes nothing.
  const json answer = get_json("/find?q=" + query_escape("\"common  and\" -Rare x-y"));
  EXPECT_EQ(answer["query"]["terms"],
            json::parse(R"([{"text":"common and","phrase":true,"excluded":false},)"
                        R"({"text":"Rare","phrase":false,"excluded":true},)"
                        R"({"text":"x-y","phrase":false,"excluded":false}])"));
  // The one page with "common and" also has the excluded "rare", and no page has "x-y".
  EXPECT_EQ(answer["documents"].size(), 0u);
}

TEST_F(find_routes_test, reports_the_build_of_the_word_forms_index) {
  // The build ran before any file was added, so it is done with 0 of 0 pages. Pages indexed later
  // do not change these counts.
  const json status = get_json("/find_status");
  EXPECT_EQ(status, json::parse(R"({"is_building":false,"done":true,"built_pages":0,)"
                                R"("total_pages":0})"));
}

TEST_F(find_routes_test, highlights_the_forms_that_matched_in_documents_and_previews) {
  const std::string path = "path=" + query_escape(shared->hebrew);
  const std::string bayit = query_escape("\u05d1\u05d9\u05ea");
  // Counts the rectangles on the first page; a reply without any page of rectangles counts as 0
  // instead of being indexed out of range.
  const auto count = [](const testing::http_reply& reply) {
    EXPECT_EQ(reply.status, 200);
    const auto rects = testing::highlight_rects(reply.body);
    return rects.empty() ? std::size_t{0} : rects[0].size();
  };
  const int port = shared->server.port();
  // The bare word finds the longer form on the page, giving one rectangle. Putting it in quotes
  // (%22) below turns that off.
  EXPECT_EQ(count(send_request(port, "GET", "/pdf?" + path + "&find=" + bayit)), 1u);
  EXPECT_EQ(count(send_request(port, "GET", "/preview_page?" + path + "&find=" + bayit)), 1u);
  // As written, the bare word is not on the page.
  EXPECT_EQ(count(send_request(port, "GET", "/preview_page?" + path + "&find=%22" + bayit + "%22")),
            0u);
  const json hits = get_json("/hits?" + path + "&find=" + bayit);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["page"], 1);
  EXPECT_EQ(get_json("/hits?" + path + "&find=%22" + bayit + "%22"), json::array());
  // Without "find" and "q", the stored bytes as they are.
  const auto stored = send_request(port, "GET", "/pdf?" + path + "&find=");
  // An empty "find" counts as none given, so the body equals the file byte for byte.
  EXPECT_EQ(stored.body, testing::read_file(shared->hebrew));
}

// Documents found by their fields through the real routes: the root folders come from the
// settings when "/index_start" starts the run.
TEST(find_routes, answers_why_a_document_matched_suggestions_and_failures) {
  testing::test_server server;
  auto& context = server.context();
  const auto data = server.folder() / "data";
  std::filesystem::create_directories(data);
  settings::config_store config(data / "config.json", data);
  indexing::indexer_status indexer;
  context.current_config = &config;
  context.indexer = &indexer;
  const auto& db_path = context.locations.DB_PATH;
  schema::init_db(db_path);
  indexing::page_words_build_status built;
  indexing::build_page_words(db_path, built);
  indexing::build_document_fields(db_path, {});
  const auto root = server.folder() / "Books";
  // Set before "/index_start" is requested, since the run takes its root folders from these
  // settings.
  config.set_root_paths(json::array({root.generic_string()}));
  testing::pdf_options titled;
  // "Geometric" and "handbook" appear in the title alone, not on the page, so a search for them
  // can match through the field only.
  titled.info = {{"Title", "Geometric optics handbook"}};
  testing::make_pdf(root / "Physics" / "optics.pdf", {"light and lenses"}, titled);
  testing::make_pdf(root / "tape.pdf", {"magnetic tape drives"});
  {
    db::connection conn(db_path);
    auto insert = conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, ?, 0)");
    for (const auto& file : {root / "Physics" / "optics.pdf", root / "tape.pdf"}) {
      insert.bind(1, file.generic_string()).bind(2, file.filename().string()).run();
      insert.reset();
    }
  }
  const int port = server.port();
  ASSERT_EQ(send_request(port, "GET", "/index_start").status, 200);
  // Polls for up to 60 s until the run is both idle and done. The assertion after it stops the
  // test if time ran out, as searches would then see an incomplete index.
  testing::wait_until([&] { return !indexer.snapshot().is_indexing && indexer.snapshot().done; },
                      std::chrono::seconds(60));
  ASSERT_TRUE(indexer.snapshot().done);

  // The expected status is a parameter so that the failing search at the end can use the same
  // helper.
  const auto find = [&](const std::string& q, int status = 200) {
    const auto reply = send_request(port, "GET", "/find?q=" + query_escape(q));
    EXPECT_EQ(reply.status, status) << q;
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    return json::parse(reply.body, nullptr, false);
  };
  const json by_title = find("geometric handbook");
  ASSERT_EQ(by_title["documents"].size(), 1u);
  EXPECT_EQ(by_title["documents"][0]["matched"],
            json::parse(R"([{"field":"title","text":"Geometric optics handbook"}])"));
  // A document matched by its title alone has no matching pages: it adds 1 to the document total
  // and 0 to the page total.
  EXPECT_EQ(by_title["documents"][0]["page_count"], 0);
  EXPECT_EQ(by_title["documents"][0]["pages"], json::array());
  EXPECT_EQ(by_title["total_pages"], 0);
  EXPECT_EQ(by_title["total_documents"], 1);
  EXPECT_FALSE(by_title.contains("did_you_mean"));

  const json by_folder = find("physics");
  ASSERT_EQ(by_folder["documents"].size(), 1u);
  // The text names the folder below the root, without the root's own "Books".
  EXPECT_EQ(by_folder["documents"][0]["matched"],
            json::parse(R"([{"field":"folders","text":"Physics"}])"));

  const json by_page = find("light");
  ASSERT_EQ(by_page["documents"].size(), 1u);
  EXPECT_FALSE(by_page["documents"][0].contains("matched")) << "only its page holds the word";

  // "magnetic" is on the page of tape.pdf, so the suggestion is a word that would find something.
  // It comes with an empty result; the successful title search above had none.
  const json misspelt = find("magnetik");
  EXPECT_EQ(misspelt["total_documents"], 0);
  EXPECT_EQ(misspelt["did_you_mean"], "magnetic");

  // A search that fails inside says so, and why.
  {
    db::connection conn(db_path);
    ASSERT_TRUE(indexing::prepare_page_words(conn));
    // Breaks this test's own index, so it has to come after the other searches.
    conn.exec("DROP TABLE page_words_docsize");
  }
  // "light" found a document above, so the 500 comes from the dropped table and not from the
  // query.
  EXPECT_EQ(find("light", 500), json::parse(R"({"status":"error","message":"cannot rank"})"));
}

}  // namespace
}  // namespace velmora::server

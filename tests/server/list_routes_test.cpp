/*
 * Checks the favourites and the history of opened files by posting changes over HTTP and reading
 * the lists back the same way, so what was stored is judged by what the routes answer. The
 * fixture's helpers for the four routes demand status 200 and JSON; tests of failing requests call
 * `post` and `get` and look at the status themselves. Each test has its own server and database,
 * so a list starts empty.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "json_form/json_form.hpp"
#include "schema/tables.hpp"
#include "support/test_server.hpp"

namespace velmora::server {
namespace {

using testing::http_reply;

class list_routes_test : public ::testing::Test {
 protected:
  // Makes the tables before the test body sends its first request.
  void SetUp() override { schema::init_db(server.context().locations.DB_PATH); }

  http_reply post(std::string_view route, std::string_view body) {
    return testing::send_request(server.port(), "POST", route,
                                 {{"Content-Type", "application/json"}}, body);
  }
  http_reply get(std::string_view route) {
    return testing::send_request(server.port(), "GET", route);
  }

  // The JSON answer of a request that must succeed.
  json answer(const http_reply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(reply.header("Content-Type").find("application/json"), std::string::npos);
    // A body that is not JSON gives a discarded value instead of an exception, and the caller's
    // comparison fails on it.
    return json::parse(reply.body, nullptr, false);
  }

  json fav_toggle(const json& body) { return answer(post("/fav_toggle", body.dump())); }
  json history_log(const json& body) { return answer(post("/history_log", body.dump())); }
  json fav_list() { return answer(get("/fav_list")); }
  json get_history() { return answer(get("/get_history")); }

  static json entry(std::string_view path, std::string_view name) {
    return json{{"path", path}, {"name", name}};
  }

  testing::test_server server;
};

TEST_F(list_routes_test, toggling_adds_then_removes_a_favourite) {
  EXPECT_EQ(fav_list(), json::array());
  EXPECT_EQ(fav_toggle({{"path", "C:/books/a.pdf"}}), (json{{"status", "ok"}, {"added", true}}));
  // The request held only the path; the name is the part after its last slash.
  EXPECT_EQ(fav_list(), json::array({entry("C:/books/a.pdf", "a.pdf")}));
  EXPECT_EQ(fav_toggle({{"path", "C:/books/a.pdf"}}), (json{{"status", "ok"}, {"added", false}}));
  EXPECT_EQ(fav_list(), json::array());
}

TEST_F(list_routes_test, non_ascii_paths_and_names_come_back_intact) {
  // Both the folder and the file have letters of two bytes each, which cutting the name out of the
  // path must leave whole.
  const std::string path =
      "/\xD7\xA1\xD7\xA4\xD7\xA8\xD7\x99\xD7\x9D/\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.pdf";
  const std::string name = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.pdf";
  fav_toggle({{"path", path}});
  history_log({{"path", path}});
  EXPECT_EQ(fav_list(), json::array({entry(path, name)}));
  EXPECT_EQ(get_history(), json::array({entry(path, name)}));
}

TEST_F(list_routes_test, a_path_that_is_missing_null_or_not_a_text_stores_nothing) {
  const std::vector<std::pair<const char*, json>> bodies = {
      {"missing", json::object()},
      {"null", {{"path", nullptr}}},
      {"number", {{"path", 5}}},
      {"boolean", {{"path", true}}},
      {"array", {{"path", json::array({"/a.pdf"})}}},
      {"object", {{"path", {{"p", "/a.pdf"}}}}},
  };
  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    // The two routes differ here: the toggle reports the error, though with status 200, while the
    // log answers ok and drops the entry.
    EXPECT_EQ(fav_toggle(body), (json{{"status", "error"}, {"message", "path is required"}}));
    EXPECT_EQ(history_log(body), (json{{"status", "ok"}}));
  }
  EXPECT_EQ(fav_list(), json::array());
  EXPECT_EQ(get_history(), json::array());
}

TEST_F(list_routes_test, the_empty_path_is_a_favourite_but_not_a_history_entry) {
  // The empty text is still a text, so the toggle accepts it, and the name taken from it is empty
  // too.
  EXPECT_EQ(fav_toggle({{"path", ""}}), (json{{"status", "ok"}, {"added", true}}));
  EXPECT_EQ(history_log({{"path", ""}}), (json{{"status", "ok"}}));
  EXPECT_EQ(fav_list(), json::array({entry("", "")}));
  EXPECT_EQ(get_history(), json::array());
}

TEST_F(list_routes_test, bodies_that_are_not_objects_fail_and_store_nothing) {
  struct case_t {
    const char* name;
    std::string body;
    int status;
  };
  // JSON of the wrong kind gives 500, while an empty body, which is not JSON at all, gives 400. An
  // object without a path is neither: it gets 200, as tested above.
  const std::vector<case_t> cases = {
      {"array", "[\"/a.pdf\"]", 500}, {"text", "\"/a.pdf\"", 500}, {"number", "7", 500},
      {"null", "null", 500},          {"empty body", "", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto* route : {"/fav_toggle", "/history_log"}) {
      SCOPED_TRACE(route);
      EXPECT_EQ(post(route, c.body).status, c.status);
    }
  }
  EXPECT_EQ(fav_list(), json::array());
  EXPECT_EQ(get_history(), json::array());
}

TEST_F(list_routes_test, history_lists_the_latest_opening_first_and_at_most_fifty) {
  history_log({{"path", "/b/first.pdf"}});
  history_log({{"path", "/b/second.pdf"}});
  history_log({{"path", "/b/first.pdf"}});
  // Opening a file again moves its one entry to the front and adds no second one.
  EXPECT_EQ(get_history(), json::array({entry("/b/first.pdf", "first.pdf"),
                                        entry("/b/second.pdf", "second.pdf")}));

  // With the two paths above this makes 62 different entries. The latest 50 run from 59 down to
  // 10, so both older paths fall out as well.
  for (int i = 0; i < 60; ++i) history_log({{"path", "/c/" + std::to_string(i) + ".pdf"}});
  const json listed = get_history();
  ASSERT_EQ(listed.size(), 50u);
  EXPECT_EQ(listed.front(), entry("/c/59.pdf", "59.pdf"));
  EXPECT_EQ(listed.back(), entry("/c/10.pdf", "10.pdf"));
}

TEST_F(list_routes_test, two_toggles_of_one_path_at_once_add_and_remove) {
  // Has to be even: only then does the path end up absent, with as many additions as removals.
  constexpr int toggles = 6;
  std::vector<std::future<json>> answers;
  for (int i = 0; i < toggles; ++i) {
    // `std::launch::async` gives each request its own thread, so they can overlap; deferred calls
    // would run one by one in `get()`. If an assertion leaves the test early, the futures'
    // destructors still wait for the threads.
    answers.push_back(std::async(std::launch::async, [&] {
      return fav_toggle({{"path", "/shared/one.pdf"}});
    }));
  }
  int added = 0;
  int removed = 0;
  for (auto& a : answers) {
    const json result = a.get();
    ASSERT_EQ(result.value("status", ""), "ok") << result.dump();
    (result.value("added", false) ? added : removed)++;
  }
  // Looking the path up and changing it must be one step. If two requests both found it absent,
  // both would say added, and the counts could come out as 4 and 2 instead of 3 and 3.
  EXPECT_EQ(added, toggles / 2);
  EXPECT_EQ(removed, toggles / 2);
  EXPECT_EQ(fav_list(), json::array());
}

TEST_F(list_routes_test, a_database_failure_is_a_500_except_for_the_history_log) {
  // The parent folder does not exist, so the database file can be neither opened nor created.
  server.context().locations.DB_PATH = server.folder() / "no-such-folder" / "library.db";
  EXPECT_EQ(post("/fav_toggle", R"({"path": "/a.pdf"})").status, 500);
  EXPECT_EQ(get("/fav_list").status, 500);
  EXPECT_EQ(get("/get_history").status, 500);
  EXPECT_EQ(history_log({{"path", "/a.pdf"}}), (json{{"status", "ok"}}));
}

}  // namespace
}  // namespace velmora::server

/*
 * Drives the indexing and search routes over loopback HTTP against a temporary library of two
 * small PDFs. The fixture prepares the database and its file rows, and a test then starts a server
 * on a database path and checks the JSON or status code of its replies. Indexing goes on after the
 * start request is answered, so the tests poll the status route until the run ends before they
 * search. The server, the run and the helper's destructor all share one indexer record.
 */
#include "server/indexing_routes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "indexing/indexer_status.hpp"
#include "schema/tables.hpp"
#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/wait_until.hpp"

namespace velmora::server {
namespace {

using testing::make_pdf;
using testing::temp_dir;

// The real server and route table (the shared loopback fixture), with an indexer record of the
// test's own and the library database at `db_path`.
class running_server {
 public:
  explicit running_server(const std::filesystem::path& db_path) {
    // Both settings must be in place before the first request, since the server object is already
    // built when this body runs.
    server_.context().locations.DB_PATH = db_path;
    server_.context().indexer = &indexer_;
  }
  ~running_server() {
    // A run may still be going on its detached thread; it uses the record until it ends.
    testing::wait_or_abort([this] { return !indexer_.snapshot().is_indexing; }, "an indexing run");
  }

  // A wrong status records a failure but does not throw. Any reply other than 200 gives null, even
  // an expected 500, so its body is never parsed.
  json get(const std::string& target, int expected_status = 200) {
    auto reply = testing::send_request(server_.port(), "GET", target);
    EXPECT_EQ(reply.status, expected_status) << target;
    if (reply.status != 200) return nullptr;
    EXPECT_NE(reply.header("Content-Type").find("application/json"), std::string::npos);
    return json::parse(reply.body);
  }
  int post_status(const std::string& target) {
    return testing::send_request(server_.port(), "POST", target,
                                 {{"Content-Type", "application/json"}}, "{}")
        .status;
  }

  // Returns the very status that ended the wait, or null after a recorded failure at 60 seconds.
  // The first poll may already end it, so a run must be marked as going before the route that
  // starts it replies.
  json wait_for_run_end() {
    json s;
    if (testing::wait_until(
            [&] {
              // A failed poll gives null, whose "is_indexing" does not equal false, so polling
              // goes on.
              s = get("/index_status");
              return s["is_indexing"] == false;
            },
            std::chrono::seconds(60))) {
      return s;
    }
    ADD_FAILURE() << "run did not end";
    return nullptr;
  }

 private:
  // Declared first: the record outlives the server and any run the server started.
  indexing::indexer_status indexer_;
  testing::test_server server_;
};

class indexing_routes : public ::testing::Test {
 protected:
  // No scan runs here, so the rows that indexing works from are inserted by hand.
  void SetUp() override {
    schema::init_db(db_path);
    make_pdf(dir / "Books" / "first.pdf", {"Hello wide world", "nothing here"});
    make_pdf(dir / "Books" / "second.pdf", {"other text", "say hello wide world again"});
    db::connection conn(db_path);
    auto st = conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, ?, 1.5)");
    for (const char* name : {"first.pdf", "second.pdf"}) {
      st.bind(1, (dir / "Books" / name).generic_string()).bind(2, name).run();
      // The statement must be reset before it can be bound and run again for the second file.
      st.reset();
    }
  }
  temp_dir dir;
  // Built from `dir`, which must therefore stay declared above it.
  std::filesystem::path db_path = dir / "library.db";
};

TEST_F(indexing_routes, stop_start_status_and_search_over_loopback) {
  running_server server(db_path);
  EXPECT_EQ(server.get("/index_status"),
            json::parse(R"({"is_indexing":false,"total_files":0,"processed":0,"current":"",
                            "done":false,"stop_flag":false})"));
  // Stopping with no run going still leaves the flag set. The start below has to clear it, as the
  // final status shows with both files processed and the flag false.
  EXPECT_EQ(server.get("/index_stop"), json::parse(R"({"status":"stopping"})"));
  EXPECT_EQ(server.get("/index_status")["stop_flag"], true);
  EXPECT_EQ(server.get("/index_start"), json::parse(R"({"status":"started"})"));
  EXPECT_EQ(server.wait_for_run_end(),
            json::parse(R"({"is_indexing":false,"total_files":2,"processed":2,"current":"",
                            "done":true,"stop_flag":false})"));

  // Decodes to " hello  WIDE\nworld ", so letter case and extra whitespace must not matter. The
  // phrase is on page 1 of first.pdf and page 2 of second.pdf.
  json found = server.get("/search?q=%20hello%20%20WIDE%0Aworld%20");
  ASSERT_EQ(found.size(), 2u);
  const std::string books = (dir / "Books").generic_string();
  for (const auto& r : found) {
    EXPECT_EQ(r["folder"], "Books");
    EXPECT_EQ(r["path"], books + "/" + r["name"].get<std::string>());
  }
  EXPECT_EQ(server.get("/search"), json::array());
  EXPECT_EQ(server.get("/search?q="), json::array());
  // Three double quotes hold no word to look for, and must give an empty list with status 200
  // rather than a query error.
  EXPECT_EQ(server.get("/search?q=%22%22%22"), json::array());
  // Both files contain "world" but only first.pdf contains "nothing", so using the second value
  // would give 1.
  EXPECT_EQ(server.get("/search?q=world&q=nothing").size(), 2u);  // the first value counts
  EXPECT_EQ(server.post_status("/search"), 405);
  EXPECT_EQ(server.post_status("/index_start"), 405);
}

TEST_F(indexing_routes, clear_index_resets_and_reindexes) {
  running_server server(db_path);
  server.get("/index_start");
  server.wait_for_run_end();
  // Clearing also starts a new run, which is why a wait follows without another start request.
  EXPECT_EQ(server.get("/clear_index"), json::parse(R"({"status":"ok"})"));
  json after = server.wait_for_run_end();
  EXPECT_EQ(after["total_files"], 2);
  EXPECT_EQ(after["stop_flag"], false);
  EXPECT_EQ(server.get("/search?q=other%20text").size(), 1u);
}

// SQLite does not create missing folders, so opening this path fails. The clear route reports that
// inside a 200 reply, and the stop flag it raised stays set.
TEST_F(indexing_routes, clear_index_failure_is_an_error_object) {
  running_server server(dir / "missing-folder" / "library.db");
  json answer = server.get("/clear_index");
  EXPECT_EQ(answer["status"], "error");
  EXPECT_TRUE(answer["message"].is_string());
  EXPECT_EQ(server.get("/index_status")["stop_flag"], true);
  // The search cannot open the database either: the boundary answers 500.
  server.get("/search?q=x", 500);
}

}  // namespace
}  // namespace velmora::server

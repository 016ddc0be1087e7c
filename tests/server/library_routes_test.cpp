#include "server/library_routes.hpp"

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/library_db.hpp"
#include "library/scan_status.hpp"
#include "server/answers.hpp"
#include "settings/config_store.hpp"
#include "support/test_server.hpp"

namespace velmora::server {
namespace {

namespace fs = std::filesystem;

// The real server with the real route table on a port of its own, over a data folder in a
// temporary directory.
class library_routes_test : public ::testing::Test {
 protected:
  library_routes_test()
      : locations(server.context().locations),
        settings(locations.CONFIG_FILE, locations.DATA_DIR),
        dir(server.folder()) {
    library::init_db(locations.DB_PATH);
    server.context().current_config = &settings;
    server.context().scan = &scan;
  }

  // A scan thread still running would meet freed records.
  ~library_routes_test() override { wait_for_scan_end(); }

  testing::http_reply get(const std::string& path) {
    return testing::send_request(server.port(), "GET", path);
  }

  json get_json(const std::string& path) {
    const testing::http_reply reply = get(path);
    EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
    EXPECT_NE(reply.header("Content-Type").find("application/json"), std::string::npos);
    return json::parse(reply.body, nullptr, false);
  }

  void wait_for_scan_end() {
    while (scan.snapshot().is_scanning) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  testing::test_server server;
  const data_locations& locations;
  settings::config_store settings;
  library::scan_status scan;
  const testing::temp_dir& dir;
};

TEST_F(library_routes_test, before_the_first_scan) {
  EXPECT_EQ(get_json("/scan_status"),
            (json{{"is_scanning", false}, {"total_files", 0}, {"done", false}}));
  EXPECT_EQ(to_answer_text(get_json("/get_tree")), R"({"tree":{"children":[]},"flat":[]})");
}

TEST_F(library_routes_test, a_scan_runs_in_the_background_and_its_tree_is_served) {
  const fs::path library = dir / "lib";
  const std::string hebrew = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.pdf";
  testing::write_file(library / hebrew, "%PDF");
  for (int i = 0; i < 400; ++i)
    testing::write_file(library / ("f" + std::to_string(i)) / "a.pdf", "%PDF");
  settings.set_root_paths(json::array({library.string()}));

  EXPECT_EQ(get_json("/scan_start"), (json{{"status", "started"}}));
  // A second start while the scan runs answers the same and changes nothing.
  const json during = get_json("/scan_status");
  EXPECT_EQ(get_json("/scan_start"), (json{{"status", "started"}}));
  if (during.at("is_scanning") == true) {
    EXPECT_EQ(during.at("done"), false);
  }

  std::vector<std::int64_t> counts;
  for (;;) {
    const json status = get_json("/scan_status");
    counts.push_back(status.at("total_files").get<std::int64_t>());
    if (status.at("is_scanning") == false) {
      EXPECT_EQ(status.at("done"), true);
      break;
    }
  }
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  EXPECT_EQ(counts.back(), 401);

  const json tree = get_json("/get_tree");
  EXPECT_EQ(tree.at("flat").size(), 401u);
  EXPECT_EQ(tree.at("tree").at("name"), "\xd7\xa1\xd7\xa4\xd7\xa8\xd7\x99\xd7\x9d");
  EXPECT_EQ(tree.at("flat")[0].at("n"), hebrew);  // the root folder's own file comes first
  EXPECT_EQ(tree, json::parse(testing::read_file(locations.TREE_FILE)));
}

TEST_F(library_routes_test, roots_changed_during_a_scan_apply_from_the_next_one) {
  const fs::path first = dir / "first";
  const fs::path second = dir / "second";
  testing::write_file(first / "a.pdf", "%PDF");
  testing::write_file(second / "b.pdf", "%PDF");
  settings.set_root_paths(json::array({first.string()}));
  get_json("/scan_start");
  wait_for_scan_end();
  EXPECT_EQ(get_json("/get_tree").at("flat")[0].at("p"), (first / "a.pdf").string());

  settings.set_root_paths(json::array({second.string()}));
  get_json("/scan_start");
  wait_for_scan_end();
  const json flat = get_json("/get_tree").at("flat");
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].at("p"), (second / "b.pdf").string());
}

TEST_F(library_routes_test, unreadable_tree_file_is_a_bare_server_error) {
  for (const char* content : {"{\"tree\": ", "\xEF\xBB\xBF{}", "{\"flat\": \"\xff\"}"}) {
    SCOPED_TRACE(content);
    testing::write_file(locations.TREE_FILE, content);
    const testing::http_reply reply = get("/get_tree");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.find("tree.json"), std::string::npos) << reply.body;
  }
  // The other routes go on working.
  EXPECT_EQ(get_json("/scan_status").at("is_scanning"), false);
}

TEST_F(library_routes_test, a_failed_scan_ends_and_a_new_one_can_start) {
  testing::write_file(dir / "lib" / "a.pdf", "%PDF");
  settings.set_root_paths(json::array({(dir / "lib").string()}));
  fs::rename(locations.DB_PATH, dir / "moved.db");
  fs::create_directory(locations.DB_PATH);  // the database cannot be opened
  get_json("/scan_start");
  wait_for_scan_end();
  EXPECT_EQ(get_json("/scan_status"),
            (json{{"is_scanning", false}, {"total_files", 0}, {"done", false}}));
  EXPECT_EQ(to_answer_text(get_json("/get_tree")), R"({"tree":{"children":[]},"flat":[]})");

  fs::remove(locations.DB_PATH);
  fs::rename(dir / "moved.db", locations.DB_PATH);
  get_json("/scan_start");
  wait_for_scan_end();
  EXPECT_EQ(get_json("/scan_status"),
            (json{{"is_scanning", false}, {"total_files", 1}, {"done", true}}));
}

// The settings store any value as the root list; a scan walks only its texts.
TEST_F(library_routes_test, a_scan_walks_the_texts_of_whatever_the_root_list_holds) {
  const fs::path library = dir / "lib";
  testing::write_file(library / "a.pdf", "%PDF");
  const std::string root = library.string();
  const struct {
    const char* name;
    json root_paths;
    std::size_t files;
  } cases[] = {
      {"null", json(nullptr), 0},
      {"a text", json(root), 0},
      {"an object", json{{"path", root}}, 0},
      {"entries that are not texts", json::array({1, nullptr, json::array({root})}), 0},
      {"texts among other entries", json::array({42, root, false}), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings.set_root_paths(c.root_paths);
    EXPECT_EQ(get_json("/scan_start"), (json{{"status", "started"}}));
    wait_for_scan_end();
    EXPECT_EQ(get_json("/scan_status").at("done"), true);
    EXPECT_EQ(get_json("/get_tree").at("flat").size(), c.files);
  }
}

}  // namespace
}  // namespace velmora::server

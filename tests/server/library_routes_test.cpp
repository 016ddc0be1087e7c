#include "server/library_routes.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "library/library_db.hpp"
#include "library/scan_status.hpp"
#include "server/http_server.hpp"
#include "server/routes.hpp"
#include "settings/config_store.hpp"
#include "support/temp_dir.hpp"

namespace velmora::server {
namespace {

namespace fs = std::filesystem;

// The real server with the real route table on a port of its own, over a data folder in a
// temporary directory.
class library_routes_test : public ::testing::Test {
 protected:
  library_routes_test()
      : locations(make_locations(dir.path())),
        settings(locations.CONFIG_FILE, locations.DATA_DIR) {
    fs::create_directories(locations.DATA_DIR);
    library::init_db(locations.DB_PATH);
    context.locations = locations;
    context.current_config = &settings;
    context.scan = &scan;
    const std::span<const route> table = route_table();
    server = std::make_unique<http_server>(context, std::vector<route>(table.begin(), table.end()));
    port = server->bind_any_port();
    listener = std::thread([this] { server->listen(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    // The listener may not be accepting yet.
    for (int i = 0; i < 200 && !client->Get("/scan_status"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  ~library_routes_test() override {
    wait_for_scan_end();
    server->stop();
    listener.join();
  }

  static data_locations make_locations(const fs::path& base) {
    data_locations l;
    l.BASE_DIR = base;
    l.DATA_DIR = base / "data";
    l.DB_PATH = l.DATA_DIR / "library.db";
    l.CONFIG_FILE = l.DATA_DIR / "config.json";
    l.TREE_FILE = l.DATA_DIR / "tree.json";
    l.STATIC_FOLDER = base / "static";
    l.TEMPLATE_FOLDER = base / "templates";
    return l;
  }

  json get_json(const std::string& path) {
    const auto reply = client->Get(path);
    EXPECT_TRUE(reply);
    if (!reply) return nullptr;
    EXPECT_EQ(reply->status, 200) << path;
    EXPECT_NE(reply->get_header_value("Content-Type").find("application/json"), std::string::npos);
    return json::parse(reply->body);
  }

  void wait_for_scan_end() {
    while (scan.snapshot().is_scanning) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  testing::temp_dir dir;
  data_locations locations;
  settings::config_store settings;
  library::scan_status scan;
  app_context context;
  std::unique_ptr<http_server> server;
  int port = -1;
  std::thread listener;
  std::unique_ptr<httplib::Client> client;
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
  for (int i = 0; i < 400; ++i) testing::write_file(library / ("f" + std::to_string(i)) / "a.pdf", "%PDF");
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
    const auto reply = client->Get("/get_tree");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->body.find("tree.json"), std::string::npos) << reply->body;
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

}  // namespace
}  // namespace velmora::server

// The routes of watching over the real server: the setting (kept in the settings file, bad
// bodies refused), the status before anything watches, the scan Velmora starts by itself (which
// keeps a root that is away and says so) beside the one the user asks for (which removes it and
// says how many), and the health's new parts beside its old ones.

#include "server/watch_routes.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "library/scan_report.hpp"
#include "library/scan_status.hpp"
#include "schema/tables.hpp"
#include "settings/config_store.hpp"
#include "support/test_server.hpp"
#include "support/wait_until.hpp"

namespace velmora::server {
namespace {

namespace fs = std::filesystem;

// Runs the real server on settings, a scan status and a scan report that the test owns. The
// server's context only points to them, so a test can set the roots or watch a scan directly while
// it talks to the routes over HTTP.
class watch_routes_test : public ::testing::Test {
 protected:
  watch_routes_test()
      : locations(server.context().locations),
        settings(locations.CONFIG_FILE, locations.DATA_DIR),
        dir(server.folder()) {
    schema::init_db(locations.DB_PATH);
    server.context().current_config = &settings;
    server.context().scan = &scan;
    server.context().last_scan = &report;
  }
  // A scan still running would go on using the members destroyed after this body, so its end is
  // awaited first.
  ~watch_routes_test() override { wait_for_scan_end(); }

  testing::http_reply post(const std::string& path, const std::string& body) {
    return testing::send_request(server.port(), "POST", path,
                                 {{"Content-Type", "application/json"}}, body);
  }
  json get_json(const std::string& path) {
    const testing::http_reply reply = testing::send_request(server.port(), "GET", path);
    EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
    // Parsed without exceptions: a body that is not JSON gives a discarded value.
    return json::parse(reply.body, nullptr, false);
  }
  void wait_for_scan_end() {
    testing::wait_or_abort([this] { return !scan.snapshot().is_scanning; }, "a scan");
  }
  // Starts a scan by `route`, waits for its end and returns the report on it. The wait relies on
  // the route marking the scan as running before it answers; otherwise it could return at once
  // with the report of the scan before.
  json scanned(const std::string& route) {
    EXPECT_EQ(get_json(route), (json{{"status", "started"}}));
    wait_for_scan_end();
    return get_json("/watch_status").at("last_scan");
  }

  // Declared first because `locations` and `dir` refer to it and `settings` is built from its
  // paths.
  testing::test_server server;
  const data_locations& locations;
  settings::config_store settings;
  library::scan_status scan;
  library::scan_report report;
  const testing::temp_dir& dir;
};

TEST_F(watch_routes_test, the_setting_is_kept_and_bad_bodies_are_refused) {
  const json before = get_json("/watch_status");
  EXPECT_EQ(before.at("enabled"), false);
  // Tells a setting never made from one turned off: `enabled` is false both here and at the end,
  // but `decided` has become true by then.
  EXPECT_EQ(before.at("decided"), false);
  EXPECT_EQ(before.at("offline_roots"), json::array());
  EXPECT_EQ(before.at("last_scan").at("known"), false);
  // The order matters: the refused bodies come while the setting is on, and "off" comes last,
  // which is the state the checks below expect.
  const struct {
    const char* name;
    std::string body;
    int status;
  } cases[] = {
      {"on", R"({"enabled": true})", 200},   {"a number", R"({"enabled": 1})", 400},
      {"nothing said", R"({})", 400},        {"not an object", R"([true])", 500},
      {"off", R"({"enabled": false})", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(post("/watch_settings", c.body).status, c.status);
  }
  EXPECT_EQ(post("/watch_settings", R"({"enabled": 1})").body,
            R"({"status":"error","message":"\"enabled\" must be true or false"})");
  const json after = get_json("/watch_status");
  EXPECT_EQ(after.at("enabled"), false);
  EXPECT_EQ(after.at("decided"), true);
  // A search in the raw text, so it also depends on the single space after the colon.
  EXPECT_NE(testing::read_file(locations.CONFIG_FILE).find("\"watch_folders\": false"),
            std::string::npos);
}

TEST_F(watch_routes_test, a_scan_velmora_starts_keeps_a_root_away_and_the_users_removes_it) {
  const fs::path home = dir / "home";
  const fs::path drive = dir / "drive";
  testing::write_file(home / "a.pdf", "%PDF");
  testing::write_file(drive / "b.pdf", "%PDF");
  testing::write_file(drive / "sub" / "c.pdf", "%PDF");
  settings.set_root_paths(json::array({home.string(), drive.string()}));
  EXPECT_EQ(scanned("/auto_scan_start").at("roots_away"), json::array());
  // Renaming makes the root's path vanish, as unplugging a drive does.
  fs::rename(drive, dir / "unplugged");

  const json kept = scanned("/auto_scan_start");
  EXPECT_EQ(kept.at("automatic"), true);
  EXPECT_EQ(kept.at("roots_away"),
            json::array({json{
                {"root", drive.string()}, {"present", false}, {"documents", 2}, {"kept", true}}}));
  // The list holds two elements for each document: the three give 6, so both of the absent root's
  // are still there.
  EXPECT_EQ(get_json("/library_list").at("files").size(), 6u);

  // The same absent root, but asked for by the user: its two documents are counted in the report
  // and removed, which leaves `a.pdf` with its 2 elements.
  const json removed = scanned("/scan_start");
  EXPECT_EQ(removed.at("automatic"), false);
  EXPECT_EQ(removed.at("roots_away").at(0).at("kept"), false);
  EXPECT_EQ(removed.at("roots_away").at(0).at("documents"), 2);
  EXPECT_EQ(get_json("/library_list").at("files").size(), 2u);
  // Its answer is as it always was.
  EXPECT_EQ(get_json("/scan_status"),
            (json{{"is_scanning", false}, {"total_files", 1}, {"done", true}}));
}

TEST_F(watch_routes_test, the_health_tells_busy_files_unopened_folders_and_orphan_pages) {
  const json health = get_json("/library_health");
  // Compared as a whole, so a count added, missing or renamed fails too.
  EXPECT_EQ(health.at("counts"),
            json::parse(R"({"needs_password":0,"damaged":0,"too_large":0,"too_slow":0,)"
                        R"("no_text":0,"partial_text":0})"));
  EXPECT_EQ(health.at("busy_files"), json::array());
  EXPECT_EQ(health.at("unlisted_folders"), json::array());
  EXPECT_EQ(health.at("orphan_pages"), 0);
}

}  // namespace
}  // namespace velmora::server

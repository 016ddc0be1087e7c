// The real program as a user starts and ends it: where it keeps its data, the browser it opens,
// one run per data folder, its launcher, the settings file, and the watchdog.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program/program_fixture.hpp"
#include "support/wait_until.hpp"

namespace velmora::program_tests {
namespace {

// Checks the state right after the launch, then a table of requests, each with the one status it
// must get.
TEST_F(program_test, starts_with_its_data_under_appdata_and_answers_only_its_own_page) {
  const fs::path appdata = dir / data_name / "Roaming";
  auto process = start(appdata);
  ASSERT_GT(port, 0);
  // No polling is needed: start() returns after the browser's launch, and the database has to
  // exist by then.
  EXPECT_TRUE(fs::is_regular_file(appdata / "Velmora_Data" / "library.db"));

  // start() has already waited for the record, so this only reads it again.
  const auto arguments = launched(0ms);
  ASSERT_EQ(arguments.size(), 5u);
  const std::string browser = kind().windows() ? "msedge.exe" : "google-chrome";
  std::string first = arguments[0];
  // The recorded name may be a full path in any case, so it is lowered and only its end compared.
  // tolower takes an unsigned char because a negative value, as a Hebrew byte may be, is undefined
  // for it.
  std::transform(first.begin(), first.end(), first.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_TRUE(first.ends_with(browser)) << arguments[0];
  EXPECT_EQ(arguments[1], "--app=http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(arguments[2], "--start-maximized");
  EXPECT_EQ(arguments[3], "--new-window");
  EXPECT_EQ(arguments[4], "--disable-infobars");

  const auto page = get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Velmora"), std::string::npos);
  EXPECT_EQ(get("/static/favicon.ico").header("Content-Type"), "image/x-icon");

  const struct {
    const char* name;
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"its own host", "GET", "/heartbeat", {}, 200},
      {"another host",
       "GET",
       "/heartbeat",
       {{"Host", "evil.example:" + std::to_string(port)}},
       403},
      {"a cross-site request", "GET", "/heartbeat", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"an unknown route", "GET", "/nothing_here", {}, 404},
      {"a static file that is not there", "GET", "/static/nothing.js", {}, 404},
      {"a static file outside its folder",
       "GET",
       "/static/..%5c..%5ctemplates%5cindex.html",
       {},
       404},
      {"POST to a GET route", "POST", "/heartbeat", {{"Content-Type", "application/json"}}, 405},
      {"GET of a POST route", "GET", "/fav_toggle", {}, 405},
  };
  // A "%5c" in a target is an encoded backslash, a folder separator on Windows: taken literally
  // there, that request would climb out of static into templates.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send_request(port, c.method, c.target, c.headers).status, c.status);
  }
  EXPECT_EQ(process->output(), "");
}

TEST_F(program_test, without_appdata_the_data_lies_in_the_working_directory) {
  // The empty path makes start() leave APPDATA out altogether; the working directory is the test's
  // own folder.
  auto process = start({});
  ASSERT_GT(port, 0);
  EXPECT_EQ(get("/heartbeat").status, 200);
  EXPECT_TRUE(fs::is_regular_file(dir / "Velmora_Data" / "library.db"));
}

// One run per data folder: a second start opens the running server's page in the same browser
// launch and ends with status 0, and a run that was killed leaves its lock to the next start.
TEST_F(program_test, a_second_start_opens_the_running_servers_page_and_ends) {
  const fs::path appdata = dir / "roaming";
  auto first = start(appdata);
  ASSERT_GT(port, 0);
  // The lock file holds the server's port and a newline, nothing else.
  EXPECT_EQ(read_file(appdata / "Velmora_Data" / "velmora.lock"), std::to_string(port) + "\n");
  const json roots = json::array({kind().system_name(dir / books)});
  // Roots are set before the second start, so that the checks at the end can show it did not
  // change them.
  post_json("/update_paths", {{"paths", roots}});

  // Without this, launched() below would return the first run's launch and prove nothing about the
  // second.
  fs::remove(record);
  // Not made with start(), which would overwrite port; here port has to stay that of the first
  // run.
  program_process second({"PATH=" + bin.string(), "APPDATA=" + appdata.string()}, dir.path(),
                         dir / "second.txt", host, prefix);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_for_exit(60s), 0);
  const auto arguments = launched(60s);
  ASSERT_EQ(arguments.size(), 5u);
  // The second run's browser gets the first run's port.
  EXPECT_EQ(arguments[1], "--app=http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(arguments[2], "--start-maximized");
  EXPECT_EQ(second.output(), "");
  EXPECT_EQ(second.errors(), "");

  // The first run serves on, with the settings of its own window.
  EXPECT_EQ(get("/heartbeat").status, 200);
  EXPECT_EQ(get_json("/get_init").at("paths"), roots);
  EXPECT_EQ(json::parse(read_file(appdata / "Velmora_Data" / "config.json")).at("root_paths"),
            roots);
  // A wait of 0 ms only asks; no value means the process is still running.
  EXPECT_FALSE(first->wait_for_exit(0ms).has_value());
}

TEST_F(program_test, two_starts_at_once_make_one_server) {
  const fs::path appdata = dir / "roaming";
  fs::remove(record);
  // start() would wait for the first one's browser before the second could begin, so both are made
  // directly, each with an output file of its own.
  std::unique_ptr<program_process> starts[2];
  for (int i = 0; i < 2; ++i) {
    starts[i] = std::make_unique<program_process>(
        std::vector<std::string>{"PATH=" + bin.string(), "APPDATA=" + appdata.string()}, dir.path(),
        dir / ("start" + std::to_string(i) + ".txt"), host, prefix);
    ASSERT_TRUE(starts[i]->started());
  }
  // One of them hands over to the other and ends.
  int ended = -1;
  // Either may lose the race, so the loop takes the first that has ended. No heartbeat can be sent
  // meanwhile, as the port is not known yet.
  testing::wait_until(
      [&] {
        for (int i = 0; i < 2 && ended < 0; ++i) {
          if (starts[i]->wait_for_exit(0ms).has_value()) ended = i;
        }
        return ended >= 0;
      },
      60s, 20ms);
  ASSERT_GE(ended, 0);
  EXPECT_EQ(starts[ended]->wait_for_exit(0ms), 0);
  // Whichever launch is on record, its port must be that of the surviving server, which the
  // heartbeat and the lock file then confirm.
  port = port_of(launched(60s));
  ASSERT_GT(port, 0);
  EXPECT_EQ(get("/heartbeat").status, 200);
  EXPECT_EQ(read_file(appdata / "Velmora_Data" / "velmora.lock"), std::to_string(port) + "\n");
  // 1 - ended is the index of the other one, which must still be running.
  EXPECT_FALSE(starts[1 - ended]->wait_for_exit(0ms).has_value());
}

TEST_F(program_test, a_killed_runs_lock_is_taken_over_by_the_next_start) {
  const fs::path appdata = dir / "roaming";
  auto killed = start(appdata);
  // The next start() overwrites port, so the killed run's port is kept for the checks on its lock.
  const int killed_port = port;
  ASSERT_GT(killed_port, 0);
  killed->kill_now();
  // Under wine the program ends a moment after its starter: once its port is closed.
  testing::wait_until([&] { return !testing::client_connection(killed_port, true).connected(); },
                      60s, 20ms);
  // The kill left no chance to tidy up: the file still names the dead server, and the next start
  // has to see past it.
  EXPECT_EQ(read_file(appdata / "Velmora_Data" / "velmora.lock"),
            std::to_string(killed_port) + "\n");

  auto next = start(appdata);
  ASSERT_GT(port, 0);
  EXPECT_EQ(get("/heartbeat").status, 200);
  // The new run has replaced the old content with its own port.
  EXPECT_EQ(read_file(appdata / "Velmora_Data" / "velmora.lock"), std::to_string(port) + "\n");
  EXPECT_EQ(next->output(), "");
}

// Linux only: /usr/bin/velmora, as the package installs it ($VELMORA_LAUNCHER, the unpacked
// package's), or the same script in a tree of its own in front of the build's executable.
TEST_F(program_test, started_through_its_launcher_the_data_lies_in_the_users_data_folder) {
  if (kind().windows()) GTEST_SKIP() << "the launcher is Linux's";
  fs::path launcher = variable("VELMORA_LAUNCHER");
  // Unset and empty both lead here. The tree has the script in usr/bin and the executable, as a
  // link, in usr/lib/velmora.
  if (launcher.empty()) {
    launcher = dir / "usr" / "bin" / "velmora";
    fs::create_directories(launcher.parent_path());
    fs::create_directories(dir / "usr" / "lib" / "velmora");
    fs::copy_file(VELMORA_LAUNCHER_SOURCE, launcher);
    fs::create_symlink(kind().program, dir / "usr" / "lib" / "velmora" / "velmora");
  }
  const fs::path home = dir / "home";
  const fs::path work = dir / "work";
  // The working directory is kept apart from all expected data folders, so that data wrongly put
  // there shows.
  fs::create_directories(work);
  const std::string xdg = (dir / "xdg").string();
  // The cases fix the order: a non-empty APPDATA wins, then an absolute XDG_DATA_HOME, then
  // .local/share under HOME.
  const struct {
    const char* name;
    std::vector<std::string> environment;
    fs::path data;
  } cases[] = {
      {"neither APPDATA nor XDG_DATA_HOME", {}, home / ".local" / "share" / "Velmora_Data"},
      {"XDG_DATA_HOME", {"XDG_DATA_HOME=" + xdg}, dir / "xdg" / "Velmora_Data"},
      {"a relative XDG_DATA_HOME, which does not count",
       {"XDG_DATA_HOME=relative/data"},
       home / ".local" / "share" / "Velmora_Data"},
      {"APPDATA empty", {"APPDATA=", "XDG_DATA_HOME=" + xdg}, dir / "xdg" / "Velmora_Data"},
      {"APPDATA set",
       {"APPDATA=" + (dir / "roaming").string(), "XDG_DATA_HOME=" + xdg},
       dir / "roaming" / "Velmora_Data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases share a data folder, so a library.db from an earlier one could hide a failure.
    fs::remove_all(c.data);
    fs::remove(record);
    std::vector<std::string> environment = c.environment;
    environment.push_back("HOME=" + home.string());
    environment.push_back("PATH=" + bin.string() + ":/usr/bin:/bin");
    // program_process would run the executable itself; the launcher needs the plain child process.
    testing::child_process process({launcher.string()}, environment, work, dir / "stdout.txt");
    ASSERT_TRUE(process.started());
    port = port_of(launched(60s));
    ASSERT_GT(port, 0);
    EXPECT_EQ(get("/heartbeat").status, 200);
    EXPECT_TRUE(fs::is_regular_file(c.data / "library.db"));
    EXPECT_FALSE(fs::exists(work / "Velmora_Data"));
    EXPECT_EQ(process.output(), "");
  }
}

TEST_F(program_test, a_file_where_the_data_folder_belongs_is_one_critical_error_line) {
  // APPDATA is the test's folder itself, so this file takes the very name the data folder needs.
  write_file(dir / "Velmora_Data", "not a folder");
  fs::remove(record);
  program_process process({"PATH=" + bin.string(), "APPDATA=" + dir.path().string()}, dir.path(),
                          dir / "stdout.txt");
  ASSERT_TRUE(process.started());
  // The status is 0 even for this failure; only the output tells of it. start() would not do here,
  // as no browser is ever launched.
  EXPECT_EQ(process.wait_for_exit(60s), 0);
  const std::string output = process.output();
  EXPECT_TRUE(output.starts_with("CRITICAL ERROR: ")) << output;
  // The first newline is also the last character, which means exactly one line.
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
  EXPECT_EQ(read_file(dir / "Velmora_Data"), "not a folder");
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(program_test, settings_are_written_to_their_file_and_read_back_at_the_next_start) {
  const fs::path appdata = dir / "roaming";
  const json roots = json::array({kind().system_name(dir / books), "\\\\server\\share\\"});
  {
    // The block ends this run before the next start, which would otherwise hand over to the
    // running server and read nothing back.
    auto process = start(appdata);
    ASSERT_GT(port, 0);
    EXPECT_EQ(get_json("/get_init"), (json{{"paths", json::array()}, {"theme_mode", 0}}));
    EXPECT_EQ(post_json("/update_paths", {{"paths", roots}}), (json{{"status", "ok"}}));
    EXPECT_EQ(post_json("/save_prefs", {{"theme_mode", 2}}), (json{{"status", "ok"}}));
    // Read right after the replies: the settings must be on disk by then, not only after an
    // orderly end.
    const json file = json::parse(read_file(appdata / "Velmora_Data" / "config.json"));
    EXPECT_EQ(file, (json{{"root_paths", roots}, {"theme_mode", 2}}));
  }
  auto process = start(appdata);
  ASSERT_GT(port, 0);
  EXPECT_EQ(get_json("/get_init"), (json{{"paths", roots}, {"theme_mode", 2}}));
}

TEST_F(program_test, the_watchdog_ends_it_when_the_heartbeats_stop) {
  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  const auto launched_at = clock_type::now();
  clock_type::time_point last_beat;
  // Heartbeats every 2 s for 16 s: past the grace period, it keeps running.
  while (clock_type::now() - launched_at < 16s) {
    ASSERT_EQ(get("/heartbeat").status, 200);
    last_beat = clock_type::now();
    EXPECT_FALSE(process->wait_for_exit(2s).has_value()) << "ended while heartbeats came";
  }
  // From here on no request is sent, so the watchdog sees silence.
  const auto status = process->wait_for_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  // Measured from the last beat, not from the end of the loop: a single late beat must not end the
  // program.
  EXPECT_GT(process->end_time() - last_beat, 5s);
  EXPECT_EQ(process->output(), "");
}

TEST_F(program_test, without_any_heartbeat_it_ends_after_the_grace_period) {
  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  // start() only reads the recorded launch and sends no request, so the program has had no
  // heartbeat at all.
  EXPECT_FALSE(process->wait_for_exit(8s).has_value()) << "ended within the grace period";
  const auto status = process->wait_for_exit(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  // Counted from the start of the process, which lies before the browser's launch and so before
  // the wait above.
  EXPECT_GE(process->end_time() - process->start_time(), 10s);
}

}  // namespace
}  // namespace velmora::program_tests

// The real executable: where it keeps its data, what it prints when it cannot start, which
// browser it starts and how, and the watchdog that ends it when the heartbeats stop.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "server/browser_launcher.hpp"
#include "server/startup_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/velmora_process.hpp"
#include "support/wait_until.hpp"

namespace velmora::server {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::send_request;
using testing::temp_dir;
using testing::write_file;
using clock_type = std::chrono::steady_clock;

using testing::build_dir;
using testing::fake_programs;
using testing::port_of;
using testing::velmora_process;

// With `APPDATA` set, the data folder is `Velmora_Data` below it, and missing parents are made
// too. Unset or empty, it falls back to the working directory, so an empty value counts as none.
TEST_F(startup_test, the_data_folder_follows_appdata) {
  fakes.add("google-chrome");
  const auto work = dir / "work";
  std::filesystem::create_directories(work);
  struct test_case {
    const char* name;
    std::vector<std::string> environment;
    std::filesystem::path expected;
  };
  // The environments hold no search path yet; the loop adds it to a copy, so that each case shows
  // only what it says about `APPDATA`.
  const std::vector<test_case> cases = {
      {"APPDATA set, parents missing",
       {"APPDATA=" + (dir / "roaming" / "deeper").string()},
       dir / "roaming" / "deeper" / "Velmora_Data"},
      {"APPDATA unset", {}, work / "Velmora_Data"},
      {"APPDATA empty", {"APPDATA="}, work / "Velmora_Data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last two cases expect the same folder, so a database left by one would let the next pass
    // without making its own.
    std::filesystem::remove_all(work / "Velmora_Data");
    // The record of the browser started in the case before would otherwise be read as this one's,
    // with the wrong port.
    std::filesystem::remove(dir / "launched");
    auto environment = c.environment;
    environment.push_back(path_variable());
    auto process = start(environment, work);
    const int port = port_of(fakes.launched());
    ASSERT_GT(port, 0);
    EXPECT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
    EXPECT_TRUE(std::filesystem::is_regular_file(c.expected / "library.db"));
  }
}

// The five are the program's own path and four options. An option added, dropped or moved fails
// the comparison of the whole list.
TEST_F(startup_test, the_browser_gets_exactly_five_arguments) {
  fakes.add("google-chrome");
  auto process = start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path());
  const auto arguments = fakes.launched();
  const int port = port_of(arguments);
  ASSERT_GT(port, 0);
  // The expected address is built from the port found in the arguments themselves, so the
  // comparison proves only its form. The requests below show that the server really listens there.
  const std::vector<std::string> expected = {
      (fakes.folder() / "google-chrome").string(), "--app=http://127.0.0.1:" + std::to_string(port),
      "--start-maximized", "--new-window", "--disable-infobars"};
  EXPECT_EQ(arguments, expected);
  const auto page = send_request(port, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Velmora"), std::string::npos);
  EXPECT_EQ(send_request(port, "GET", "/static/favicon.ico").header("Content-Type"),
            "image/x-icon");
}

// The opener gets the bare address, with none of the browser's options: two arguments with its own
// path.
TEST_F(startup_test, without_a_browser_the_default_opener_gets_the_url) {
  fakes.add("xdg-open");
  auto process = start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path());
  const auto arguments = fakes.launched();
  // An assertion, since the lines below index both elements.
  ASSERT_EQ(arguments.size(), 2u);
  EXPECT_EQ(arguments[0], (fakes.folder() / "xdg-open").string());
  // Cuts off the 17 characters before the port. `std::stoi` stops at the first character that is
  // no digit, so the next line rebuilds the address: one ending in "8000/" would give 8000 here
  // and fail there.
  const int port = std::stoi(arguments[1].substr(std::string("http://127.0.0.1:").size()));
  EXPECT_EQ(arguments[1], "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
}

// Goes through the launcher's own list, so a name added there is tested without a change here.
// Each name gets a folder to itself; in a shared one, the names added earlier would still be
// found.
TEST_F(startup_test, chromium_family_browsers_are_found_under_their_linux_names) {
  for (const std::string_view name : linux_browser_names) {
    SCOPED_TRACE(name);
    temp_dir here;
    fake_programs browsers{here};
    browsers.add(std::string(name));
    // The default opener is there too: the browser comes first.
    browsers.add("xdg-open");
    std::filesystem::remove(here / "launched");
    // Built by hand, not with `start()`, which would send the output to the fixture's folder
    // instead of this round's.
    velmora_process process(
        build_dir() / "velmora", {},
        {"APPDATA=" + here.path().string(), "PATH=" + browsers.folder().string()}, here.path(),
        here / "stdout.txt");
    ASSERT_TRUE(process.started());
    const auto arguments = browsers.launched();
    const int port = port_of(arguments);
    ASSERT_GT(port, 0);
    const std::vector<std::string> expected = {
        (browsers.folder() / name).string(), "--app=http://127.0.0.1:" + std::to_string(port),
        "--start-maximized", "--new-window", "--disable-infobars"};
    EXPECT_EQ(arguments, expected);
    EXPECT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
    // The line about a missing window must not appear when a browser has started.
    EXPECT_EQ(process.errors(), "");
  }
}

// `chromium` is added first and still loses, so the order in which the programs were put in the
// folder does not decide.
TEST_F(startup_test, the_seed_names_come_before_the_linux_names) {
  fakes.add("chromium");
  fakes.add("google-chrome");
  auto process = start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path());
  const auto arguments = fakes.launched();
  ASSERT_FALSE(arguments.empty());
  EXPECT_EQ(arguments[0], (fakes.folder() / "google-chrome").string());
}

// The port named by the line that tells the user to open the page by hand, or -1.
int port_of_no_window_line(const std::string& errors) {
  // The line must be the first thing in the errors; text before it gives -1.
  const std::string prefix = "No browser window could be opened: open http://127.0.0.1:";
  if (!errors.starts_with(prefix)) return -1;
  const std::size_t end = errors.find(" in a browser\n", prefix.size());
  // 14 is the length of " in a browser" with its line break, so the line must also be the last
  // thing written. A second line, or the same one told twice, gives -1.
  if (end == std::string::npos || end + 14 != errors.size()) return -1;
  return std::stoi(errors.substr(prefix.size(), end - prefix.size()));
}

// Looks every 20 ms and returns as soon as there is any text. After a timeout it returns an empty
// string, which `port_of_no_window_line` turns into -1, so the caller's assertion on the port is
// what reports it.
std::string wait_for_errors(const velmora_process& process, std::chrono::milliseconds timeout) {
  testing::wait_until([&] { return !process.errors().empty(); }, timeout, 20ms);
  return process.errors();
}

TEST_F(startup_test, without_a_window_it_says_where_to_go_and_waits_for_a_person) {
  // The opener is found and started but ends with status 3, so starting a program is not enough to
  // count as a window.
  fakes.add("xdg-open", 3);
  auto process = start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path());
  const std::string errors = wait_for_errors(*process, 10s);
  const int port = port_of_no_window_line(errors);
  ASSERT_GT(port, 0) << errors;
  EXPECT_EQ(fakes.launched()[1], "http://127.0.0.1:" + std::to_string(port));
  // 30 s is three times the grace period of 10 s that the watchdog test measures. No heartbeat has
  // been sent yet, so a watchdog running as usual would have ended the program by now.
  EXPECT_FALSE(process->wait_for_exit(30s).has_value()) << "ended before anyone could come";
  EXPECT_EQ(process->output(), "") << "standard output keeps only its message lines";

  // Once the page has come, its heartbeats rule as usual.
  for (int beat = 0; beat < 3; ++beat) {
    ASSERT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
    std::this_thread::sleep_for(1s);
  }
  // The loop slept 1 s after its last request, so that second is taken off again. Without this the
  // silence would seem a second shorter and could fall below the 5 s checked below.
  const auto last_beat = clock_type::now() - 1s;
  const auto status = process->wait_for_exit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  const auto silence = process->end_time() - last_beat;
  EXPECT_GT(silence, 5s);
  EXPECT_LE(silence, 7500ms);
  // Compared with the text read at first, so a second telling at any time up to the end would
  // show.
  EXPECT_EQ(process->errors(), errors) << "told once";
}

TEST_F(startup_test, a_browser_that_cannot_open_a_window_or_no_opener_at_all_is_told) {
  // A browser that ends at once with a failure, as one without a display does; and a search
  // path with neither a browser nor an opener.
  for (const bool failing_browser : {true, false}) {
    SCOPED_TRACE(failing_browser ? "failing browser" : "nothing to start");
    temp_dir here;
    fake_programs programs{here};
    // No opener is added in either round, so the failing browser has nothing to fall back on.
    if (failing_browser) programs.add("chromium", 1);
    velmora_process process(
        build_dir() / "velmora", {},
        {"APPDATA=" + here.path().string(), "PATH=" + programs.folder().string()}, here.path(),
        here / "stdout.txt");
    ASSERT_TRUE(process.started());
    const int port = port_of_no_window_line(wait_for_errors(process, 10s));
    ASSERT_GT(port, 0) << process.errors();
    // 13 s lies beyond the 12.5 s by which the watchdog test wants a program without heartbeats to
    // have ended.
    EXPECT_FALSE(process.wait_for_exit(13s).has_value()) << "ended after the usual grace period";
    EXPECT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
  }
}

TEST_F(startup_test, arguments_on_the_command_line_change_nothing) {
  fakes.add("google-chrome");
  auto process = start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path(),
                       {"--help", "--port", "1", "extra"});
  const int port = port_of(fakes.launched());
  ASSERT_GT(port, 0);
  EXPECT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
  EXPECT_TRUE(std::filesystem::exists(dir / "Velmora_Data" / "library.db"));
  // A wait of no length only asks whether the program is still running: `--help` has not made it
  // print and leave.
  EXPECT_FALSE(process->wait_for_exit(0ms).has_value());
}

TEST_F(startup_test, a_file_where_the_data_folder_belongs_is_a_critical_error) {
  fakes.add("google-chrome");
  write_file(dir / "Velmora_Data", "not a folder");
  auto process = start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path());
  // The exit status is 0 even for this error, so only the output tells it. A timeout gives an
  // empty optional, which is not equal to 0 and fails as well.
  EXPECT_EQ(process->wait_for_exit(10s), 0);
  const std::string output = process->output();
  EXPECT_TRUE(output.starts_with("CRITICAL ERROR: ")) << output;
  // Something must follow the prefix: the bare prefix and line break are 17 characters, so the
  // output needs at least 18.
  EXPECT_GT(output.size(), std::string("CRITICAL ERROR: \n").size());
  EXPECT_TRUE(output.ends_with("\n"));
  // The first line break is also the last character, which rules out a second line.
  EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line only";
  EXPECT_EQ(read_file(dir / "Velmora_Data"), "not a folder");
  // Asked after the program has ended, so no browser can still be started later.
  EXPECT_FALSE(fakes.anything_launched());
}

TEST_F(startup_test, missing_resource_folders_are_created_and_the_page_fails) {
  // A copy of the program in a folder of its own has no templates/ or static/ beside it.
  const auto app = dir / "app";
  std::filesystem::create_directories(app);
  std::filesystem::copy_file(build_dir() / "velmora", app / "velmora");
  fakes.add("google-chrome");
  // The working directory is the parent of `app`, so the checks below show that the folders are
  // made beside the program and not where it was started.
  auto process =
      start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path(), {}, app / "velmora");
  const int port = port_of(fakes.launched());
  ASSERT_GT(port, 0);
  EXPECT_TRUE(std::filesystem::is_directory(app / "templates"));
  EXPECT_TRUE(std::filesystem::is_directory(app / "static"));
  // The folders are made empty: the page has no template and fails with 500, a static file is
  // simply not found, and the heartbeat needs neither.
  EXPECT_EQ(send_request(port, "GET", "/").status, 500);
  EXPECT_EQ(send_request(port, "GET", "/static/favicon.ico").status, 404);
  EXPECT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
}

TEST_F(startup_test, without_heartbeats_the_watchdog_ends_it_after_the_grace_period) {
  fakes.add("google-chrome");
  auto process = start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path());
  // Half a second short of the grace period, to leave room for the time between the start and this
  // wait.
  EXPECT_FALSE(process->wait_for_exit(9500ms).has_value()) << "ended within the grace period";
  // Waits until about 14.5 s, longer than the 12.5 s allowed below, so that a somewhat late end is
  // reported with its measured time.
  const auto status = process->wait_for_exit(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  const auto lived = process->end_time() - process->start_time();
  EXPECT_GE(lived, 10s);
  EXPECT_LE(lived, 12500ms);
  EXPECT_EQ(process->output(), "");
}

TEST_F(startup_test, heartbeats_keep_it_running_and_their_end_ends_it) {
  fakes.add("google-chrome");
  auto process = start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path());
  const int port = port_of(fakes.launched());
  ASSERT_GT(port, 0);
  clock_type::time_point last_beat;
  // Beats come about every 4 s, within the 5 s of silence allowed: at 0, 4, 8, 12, 16 and 20 s.
  // The loop ends near 24 s, well past twice the grace period, so only the heartbeats can have
  // kept the program alive.
  while (clock_type::now() - process->start_time() < 22s) {
    ASSERT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
    last_beat = clock_type::now();
    EXPECT_FALSE(process->wait_for_exit(4s).has_value()) << "ended while heartbeats came";
  }
  // The wait above already let up to 4 s pass since the last heartbeat.
  const auto status = process->wait_for_exit(6s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  const auto silence = process->end_time() - last_beat;
  EXPECT_GT(silence, 5s);
  EXPECT_LE(silence, 7500ms);
}

TEST_F(startup_test, temporary_files_of_ended_runs_are_removed_at_start) {
  const auto data = dir / "Velmora_Data";
  std::filesystem::create_directories(data);
  // A run killed while it wrote left these; the last one belongs to a writer still running.
  const pid_t ended = [] {
    // The child leaves with `_exit`, so it runs none of the test program's exit handlers and
    // flushes none of its buffers. It must also be waited for: until then it stays a zombie and
    // its number still belongs to a process.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }();
  // Both forms of name carry the number of the process that wrote them, and here that process has
  // ended.
  const std::vector<std::string> leftovers = {
      ".config.json.velmora-partial-" + std::to_string(ended) + "-0",
      ".tree.json.velmora-partial-" + std::to_string(ended) + "-4",
      ".tree.json.tmp." + std::to_string(ended) + ".0"};
  // Kept for three reasons: the writer, this test, still runs; the name is not a temporary one; or
  // it carries no process number.
  const std::vector<std::string> kept = {
      ".config.json.velmora-partial-" + std::to_string(::getpid()) + "-0", "notes.txt",
      ".tree.json.tmp"};
  for (const auto& name : leftovers) write_file(data / name, "{\"half");
  for (const auto& name : kept) write_file(data / name, "keep");
  fakes.add("google-chrome");
  auto process = start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path());
  const int port = port_of(fakes.launched());
  ASSERT_GT(port, 0);
  EXPECT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
  for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(data / name)) << name;
  for (const auto& name : kept) EXPECT_EQ(read_file(data / name), "keep") << name;
}

TEST_F(startup_test, a_library_without_its_kept_list_has_it_made_at_start) {
  // As an earlier version left it: a tree file and nothing kept beside it.
  const auto data = dir / "Velmora_Data";
  std::filesystem::create_directories(data);
  write_file(data / "tree.json",
             "{\"tree\": {\"name\": \"lib\", \"path\": \"/lib\", \"children\": []},"
             " \"flat\": [{\"n\": \"a.pdf\", \"p\": \"/lib/a.pdf\", \"d\": \"lib\"}]}");
  const auto kept = data / "library_list.json.gz";
  fakes.add("google-chrome");
  auto process = start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path());
  const int port = port_of(fakes.launched());
  ASSERT_GT(port, 0);
  // Made without being asked for.
  testing::wait_until([&] { return std::filesystem::exists(kept); }, 20s, 20ms);
  ASSERT_TRUE(std::filesystem::exists(kept));
  // To a client that takes gzip, the kept file is sent byte for byte.
  EXPECT_EQ(send_request(port, "GET", "/library_list", {{"Accept-Encoding", "gzip"}}).body,
            read_file(kept));
}

TEST_F(startup_test, the_soft_limit_of_open_files_is_raised_to_the_hard_one) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  // With a hard limit of 256 or less, a soft limit of 256 would not lie below it.
  if (own.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  // Started with a soft limit below the hard one, as a desktop session starts programs.
  const rlimit old = own;
  // A child process inherits the limits, so the test lowers its own before the start and puts them
  // back right after it.
  own.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  fakes.add("google-chrome");
  auto process = start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path());
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_GT(port_of(fakes.launched()), 0);
  const std::string limits = read_file("/proc/" + std::to_string(process->pid()) + "/limits");
  const std::size_t line = limits.find("Max open files");
  ASSERT_NE(line, std::string::npos) << limits;
  unsigned long long soft = 0, hard = 0;
  // A space in the format matches any run of spaces, so the width of the columns does not matter.
  ASSERT_EQ(std::sscanf(limits.c_str() + line, "Max open files %llu %llu", &soft, &hard), 2);
  EXPECT_EQ(soft, hard);
  // Equal limits alone could also come from a lowered hard one, so it is compared with the hard
  // limit from before.
  EXPECT_EQ(hard, static_cast<unsigned long long>(old.rlim_max));
}

}  // namespace
}  // namespace velmora::server

// The real program as a user runs it, driven over loopback from start to end: where it keeps
// its data, the boundary, the settings file, a scan of Hebrew folder names, indexing of
// generated and real PDFs, search, highlighted documents and pages, favourites, and the
// watchdog. The same tests drive the Linux executable and, under wine, velmora.exe:
//
// without VELMORA_WINDOWS_BUILD, velmora from the build folder; with it, velmora.exe of that
// Windows build folder under wine, started through its start_with.exe (wine sets APPDATA itself)
// with its fake_browser.exe as the browser, in the wine prefix there (scripts/windows/wine-prefix
// makes it). The program then sees the test's folders through drive Z:, as a Windows user sees
// folders on a drive.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "json_form/json_form.hpp"
#include "support/child_process.hpp"
#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/virtual_display.hpp"

extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using testing::query_escape;
using testing::read_file;
using testing::send_request;
using testing::temp_dir;
using testing::write_file;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

fs::path build_dir() {
  const std::string dir = variable("VELMORA_BUILD_DIR");
  return dir.empty() ? fs::current_path() : fs::path(dir);
}

// "סְפָרִים" without points, "שלום" and "נתונים": the names of a Hebrew user's folders and files.
const std::string books = "\xd7\xa1\xd7\xa4\xd7\xa8\xd7\x99\xd7\x9d";
const std::string shalom = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";
const std::string data_name = "\xd7\xa0\xd7\xaa\xd7\x95\xd7\xa0\xd7\x99\xd7\x9d";
// "𝔘 📚": characters beyond U+FFFF, which Windows spells with two UTF-16 units each.
const std::string beyond = "\xf0\x9d\x94\x98 \xf0\x9f\x93\x9a";

// The program under test and how it sees the machine.
struct program_kind {
  fs::path windows_build = variable("VELMORA_WINDOWS_BUILD");
  fs::path program = windows() ? windows_build / "velmora.exe" : build_dir() / "velmora";

  bool windows() const { return !windows_build.empty(); }

  // The name under which the program reaches a folder of this machine.
  std::string system_name(const fs::path& path) const {
    if (!windows()) return path.string();
    std::string name = "Z:" + path.string();
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
  }
  // The library path of a file or folder of this machine (its root written in system form).
  std::string library_path(const fs::path& path) const {
    if (!windows()) return path.string();
    return "Z:" + path.generic_string();
  }
};

const program_kind& kind() {
  static const program_kind k;
  return k;
}

// The environment of wine, running programs of the Windows build in the prefix `wine_prefix`
// of its folder, with `host`'s entries (such as DISPLAY) added.
std::vector<std::string> wine_environment(const std::vector<std::string>& host,
                                          const std::string& wine_prefix) {
  // Wine reads the arguments in the locale's character set: UTF-8 for the Hebrew names.
  std::vector<std::string> env = {"WINEPREFIX=" + (kind().windows_build / wine_prefix).string(),
                                  "WINEDEBUG=-all",
                                  "WINEDLLOVERRIDES=mscoree,mshtml=", "LANG=C.UTF-8"};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("HOME=") || entry.starts_with("PATH=") || entry.starts_with("USER=")) {
      env.push_back(entry);
    }
  }
  env.insert(env.end(), host.begin(), host.end());
  return env;
}

// One test at a time in the wine prefix for programs with a display, whose windows share one
// desktop: held while the object lives (tests may run at once).
class display_prefix_turn {
 public:
  display_prefix_turn()
      : fd_(::open((kind().windows_build / "wine-prefix-display.turn").c_str(),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~display_prefix_turn() {
    if (fd_ >= 0) ::close(fd_);
  }
  display_prefix_turn(const display_prefix_turn&) = delete;
  display_prefix_turn& operator=(const display_prefix_turn&) = delete;

 private:
  int fd_;
};

// The program, started with a chosen environment and working directory; its standard output
// goes to a file. Killed when the test is done with it (under wine through the starter, whose
// job ends the program with it).
class program_process : public testing::child_process {
 public:
  // `settings`: the program's environment, "NAME=VALUE" each; `host` goes to the process that
  // this test starts (under wine: wine itself, such as DISPLAY).
  program_process(const std::vector<std::string>& settings, const fs::path& working_dir,
                  const fs::path& output, const std::vector<std::string>& host = {},
                  const std::string& wine_prefix = "wine-prefix")
      : child_process(command(settings), environment(settings, host, wine_prefix), working_dir,
                      output) {}

 private:
  static std::vector<std::string> command(const std::vector<std::string>& settings) {
    const program_kind& k = kind();
    if (!k.windows()) return {k.program.string()};
    std::vector<std::string> argv = {"wine", k.system_name(k.windows_build / "start_with.exe")};
    for (const std::string& s : settings) {
      const auto equals = s.find('=');
      // Folders in the Windows form; an empty value stays empty.
      const std::string name = s.substr(0, equals);
      const std::string value = s.substr(equals + 1);
      const bool folder = name == "APPDATA" || name == "PATH";
      argv.push_back(name + "=" + (folder && !value.empty() ? k.system_name(value) : value));
    }
    for (const char* name : {"APPDATA", "PATH"}) {
      const bool given = std::any_of(settings.begin(), settings.end(), [&](const auto& s) {
        return s.starts_with(std::string(name) + "=");
      });
      if (!given) argv.push_back(std::string("-") + name);
    }
    argv.push_back("--");
    argv.push_back(k.system_name(k.program));
    return argv;
  }

  static std::vector<std::string> environment(const std::vector<std::string>& settings,
                                              const std::vector<std::string>& host,
                                              const std::string& wine_prefix) {
    if (kind().windows()) return wine_environment(host, wine_prefix);
    std::vector<std::string> env = settings;
    env.insert(env.end(), host.begin(), host.end());
    return env;
  }
};

class program_test : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin);
    if (kind().windows()) {
      fs::copy_file(kind().windows_build / "fake_browser.exe", bin / "msedge.exe");
    } else {
      // Records its argument list, $0 first, one per line, as the Windows stand-in does.
      const fs::path script = bin / "google-chrome";
      write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() +
                             ".tmp' && /bin/mv '" + record.string() + ".tmp' '" + record.string() +
                             "'\n");
      fs::permissions(script, fs::perms::owner_all);
    }
  }

  // Starts the program with APPDATA at `appdata` (unset when empty), the stand-in browser alone
  // on the search path and the variables of `more` ("NAME=VALUE" each), and waits for the
  // browser's launch: the port comes from it.
  std::unique_ptr<program_process> start(const fs::path& appdata,
                                         const std::vector<std::string>& more = {}) {
    fs::remove(record);
    std::vector<std::string> settings = {"PATH=" + bin.string()};
    if (!appdata.empty()) settings.push_back("APPDATA=" + appdata.string());
    settings.insert(settings.end(), more.begin(), more.end());
    auto process =
        std::make_unique<program_process>(settings, dir.path(), dir / "stdout.txt", host, prefix);
    EXPECT_TRUE(process->started());
    port = port_of(launched(60s));
    return process;
  }

  // The recorded argument list, once the stand-in browser has run.
  std::vector<std::string> launched(std::chrono::milliseconds timeout) const {
    const auto deadline = clock_type::now() + timeout;
    while (!fs::exists(record) && clock_type::now() < deadline) std::this_thread::sleep_for(20ms);
    return fs::exists(record) ? testing::lines_of(read_file(record)) : std::vector<std::string>{};
  }

  static int port_of(const std::vector<std::string>& arguments) {
    const std::string prefix = "--app=http://127.0.0.1:";
    for (const auto& a : arguments) {
      if (a.starts_with(prefix)) return std::stoi(a.substr(prefix.size()));
    }
    return -1;
  }

  testing::http_reply get(const std::string& target) const {
    return send_request(port, "GET", target);
  }
  json get_json(const std::string& target) const {
    const auto reply = get(target);
    EXPECT_EQ(reply.status, 200) << target;
    return json::parse(reply.body, nullptr, false);
  }
  json post_json(const std::string& target, const json& body) const {
    const auto reply =
        send_request(port, "POST", target, {{"Content-Type", "application/json"}}, body.dump());
    EXPECT_EQ(reply.status, 200) << target;
    return json::parse(reply.body, nullptr, false);
  }
  // Polls a status route until its `busy` member is false; heartbeats go with it.
  void wait_until_idle(const std::string& route, const char* busy) const {
    const auto deadline = clock_type::now() + 120s;
    while (clock_type::now() < deadline) {
      get("/heartbeat");
      const json status = get_json(route);
      if (status.is_object() && status.value(busy, true) == false) return;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << route << " never ended";
  }

  temp_dir dir;
  fs::path bin = dir / "bin";
  fs::path record = dir / "launched";
  std::vector<std::string> host;  // for the process the test starts
  // Under wine: the prefix, in the Windows build folder. Programs with a display have one of
  // their own: wine's processes in one prefix share one desktop, with a display or without.
  std::string prefix = "wine-prefix";
  int port = -1;
};

TEST_F(program_test, starts_with_its_data_under_appdata_and_answers_only_its_own_page) {
  const fs::path appdata = dir / data_name / "Roaming";
  auto process = start(appdata);
  ASSERT_GT(port, 0);
  EXPECT_TRUE(fs::is_regular_file(appdata / "Velmora_Data" / "library.db"));

  const auto arguments = launched(0ms);
  ASSERT_EQ(arguments.size(), 5u);
  const std::string browser = kind().windows() ? "msedge.exe" : "google-chrome";
  std::string first = arguments[0];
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send_request(port, c.method, c.target, c.headers).status, c.status);
  }
  EXPECT_EQ(process->output(), "");
}

// The socket layer in front of the HTTP library, on each system's own sockets: what a client
// that misbehaves meets, and connections beyond the bound.
TEST_F(program_test, the_boundary_holds_against_clients_that_misbehave) {
  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  const std::string host_line = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const auto get_line = [&](const std::string& target, const std::string& extra = {}) {
    return "GET " + target + " HTTP/1.1\r\n" + host_line + extra + "\r\n";
  };

  // Three requests in one write, then the sending side shut: three answers, in order.
  {
    testing::client_connection client(port);
    ASSERT_TRUE(client.send(get_line("/get_init?a=1") + get_line("/heartbeat") +
                            get_line("/nothing_here")));
    client.shut_sending();
    EXPECT_EQ(client.read_reply(60s).header("Content-Type"), "application/json");
    EXPECT_EQ(client.read_reply(60s).body, "{\"status\":\"ok\"}");
    EXPECT_EQ(client.read_reply(60s).status, 404);
  }
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"a long query", get_line("/get_init?q=" + std::string(40000, 'a')), 200},
      {"a request line past the bound", get_line("/get_init?q=" + std::string(70000, 'a')), 414},
      {"headers past the bound",
       get_line("/heartbeat", "X-Flood: " + std::string(100000, 'a') + "\r\n"), 431},
      {"a body announced too large",
       "POST /update_paths HTTP/1.1\r\n" + host_line +
           "Content-Type: application/json\r\nContent-Length: 104857600\r\n\r\n",
       413},
      {"a foreign origin", get_line("/heartbeat", "Origin: http://evil.example\r\n"), 403},
      {"a foreign host before a malformed range",
       "GET /heartbeat HTTP/1.1\r\nHost: evil.example\r\nRange: x\r\n\r\n", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::client_connection client(port);
    client.send(c.request);
    EXPECT_EQ(client.read_reply(60s).status, c.status);
  }

  // More idle connections than the bound: the oldest are closed, heartbeats still answered.
  std::vector<std::unique_ptr<testing::client_connection>> idle;
  for (int i = 0; i < 150; ++i) idle.push_back(std::make_unique<testing::client_connection>(port));
  EXPECT_EQ(get("/heartbeat").status, 200);
  EXPECT_TRUE(idle.front()->closed_by_server(60s));
  EXPECT_EQ(get("/heartbeat").status, 200);
  EXPECT_EQ(process->output(), "");
}

// Connections of another local program that misbehave, kept up while they live: each opens
// again at once when the server closes it, as a hostile program would. A sender sends its
// opening and then a byte every half second; a reader sends its request and reads nothing.
class hostile_connections {
 public:
  hostile_connections(int port, std::string opening, int count, bool reads)
      : thread_([=, this](std::stop_token stop) {
          std::vector<std::unique_ptr<testing::client_connection>> held(
              static_cast<std::size_t>(count));
          while (!stop.stop_requested()) {
            for (auto& c : held) {
              // A sender whose connection the server answered or closed, a reader whose
              // connection the server shut, opens a new one.
              if (c && (reads ? c->shut_by_server() : c->answered_or_closed())) c.reset();
              if (!c) {
                c = std::make_unique<testing::client_connection>(port, true, reads ? 4096 : 0);
                if (c->connected()) c->send(opening);
              }
              if (!reads) c->send("x");
            }
            for (int i = 0; i < 10 && !stop.stop_requested(); ++i)
              std::this_thread::sleep_for(50ms);
          }
        }) {}

 private:
  std::jthread thread_;
};

// What the page does while another program attacks: a heartbeat, a search and a "/find" four
// times a second and a preview each second, each on a connection of its own, for `length`.
// Every one is to be answered 200 within 1 s; with `cookie` empty (the token cannot be had),
// only the heartbeats.
void act_as_the_page(int port, const std::string& cookie, const std::string& path,
                     std::chrono::seconds length) {
  const std::vector<std::pair<std::string, std::string>> headers =
      cookie.empty() ? std::vector<std::pair<std::string, std::string>>{}
                     : std::vector<std::pair<std::string, std::string>>{{"Cookie", cookie}};
  std::vector<std::string> targets = {"/heartbeat"};
  if (!cookie.empty()) {
    targets.insert(targets.end(), {"/search?q=harmonic+oscillator", "/find?q=oscillator"});
  }
  const auto end = clock_type::now() + length;
  for (int round = 0; clock_type::now() < end; ++round) {
    std::vector<std::string> now = targets;
    if (!cookie.empty() && round % 4 == 0) {
      now.push_back("/preview_page?path=" + query_escape(path) + "&page=2&q=oscillator");
    }
    for (const std::string& target : now) {
      SCOPED_TRACE(target);
      const auto start = clock_type::now();
      const testing::http_reply reply = send_request(port, "GET", target, headers);
      const auto took = clock_type::now() - start;
      EXPECT_EQ(reply.status, 200);
      EXPECT_LT(took, 1s);
    }
    std::this_thread::sleep_for(250ms);
  }
}

// The page's own lane, against each kind of local program that misbehaves: a library with a
// document to search and preview and a large file for slow readers, the page's token from "/"
// (under wine the token cannot be had: its stand-in for Windows' connection table knows no
// Linux program, and the heartbeats alone are asked), then the attack.
class page_lane_test : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    const fs::path root = dir / "lane";
    testing::make_pdf(root / "notes.pdf",
                      {"first page", "the quantum harmonic oscillator", "last page"});
    // More than every socket buffer on the way holds; the indexer finds no PDF in it.
    write_file(root / "large.pdf", "%PDF-1.4\n" + std::string(24u << 20, 'x'));
    process = start(dir / "roaming");
    ASSERT_GT(port, 0);
    cookie = kind().windows() ? "" : testing::page_cookie_of(port);
    if (!kind().windows()) {
      ASSERT_FALSE(cookie.empty()) << "\"/\" handed no token";
    }
    path = kind().library_path(root / "notes.pdf");
    large = kind().library_path(root / "large.pdf");
    post_json("/update_paths", {{"paths", json::array({kind().system_name(root)})}});
    get_json("/scan_start");
    wait_until_idle("/scan_status", "is_scanning");
    get_json("/index_start");
    wait_until_idle("/index_status", "is_indexing");
  }

  // Runs the attack for a few seconds while the page does its work; `saturates`: the attack
  // fills every place of the general lane, which a request without the token shows (503).
  void withstand(std::unique_ptr<hostile_connections> attack, bool saturates) {
    std::this_thread::sleep_for(2s);  // the attackers in place
    if (saturates) {
      const auto deadline = clock_type::now() + 30s;
      int status = 0;
      while ((status = get("/get_init").status) != 503 && clock_type::now() < deadline) {
        get("/heartbeat");
        std::this_thread::sleep_for(100ms);
      }
      EXPECT_EQ(status, 503) << "the attack never filled the general lane";
    }
    act_as_the_page(port, cookie, path, 6s);
    attack.reset();
    EXPECT_FALSE(process->wait_for_exit(0ms).has_value()) << "Velmora ended";
    // Once the attack ends, every client is served again.
    const auto deadline = clock_type::now() + 30s;
    int status = 0;
    while ((status = get("/get_init").status) != 200 && clock_type::now() < deadline) {
      get("/heartbeat");
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(status, 200);
  }

  std::string host_line() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

  std::unique_ptr<program_process> process;
  std::string cookie;
  std::string path;
  std::string large;
};

TEST_F(page_lane_test, bodies_sent_a_byte_at_a_time_take_nothing_from_the_page) {
  withstand(std::make_unique<hostile_connections>(
                port,
                "POST /history_log HTTP/1.1\r\n" + host_line() +
                    "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n",
                64, false),
            true);
}

TEST_F(page_lane_test, answers_read_slowly_take_nothing_from_the_page) {
  withstand(
      std::make_unique<hostile_connections>(
          port, "GET /pdf?path=" + query_escape(large) + " HTTP/1.1\r\n" + host_line() + "\r\n", 64,
          true),
      true);
}

TEST_F(page_lane_test, heads_sent_a_byte_at_a_time_take_nothing_from_the_page) {
  withstand(std::make_unique<hostile_connections>(
                port, "GET /get_init HTTP/1.1\r\n" + host_line() + "X-Slow: ", 128, false),
            false);
}

TEST_F(program_test, without_appdata_the_data_lies_in_the_working_directory) {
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
  EXPECT_EQ(read_file(appdata / "Velmora_Data" / "velmora.lock"), std::to_string(port) + "\n");
  const json roots = json::array({kind().system_name(dir / books)});
  post_json("/update_paths", {{"paths", roots}});

  fs::remove(record);
  program_process second({"PATH=" + bin.string(), "APPDATA=" + appdata.string()}, dir.path(),
                         dir / "second.txt", host, prefix);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_for_exit(60s), 0);
  const auto arguments = launched(60s);
  ASSERT_EQ(arguments.size(), 5u);
  EXPECT_EQ(arguments[1], "--app=http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(arguments[2], "--start-maximized");
  EXPECT_EQ(second.output(), "");
  EXPECT_EQ(second.errors(), "");

  // The first run serves on, with the settings of its own window.
  EXPECT_EQ(get("/heartbeat").status, 200);
  EXPECT_EQ(get_json("/get_init").at("paths"), roots);
  EXPECT_EQ(json::parse(read_file(appdata / "Velmora_Data" / "config.json")).at("root_paths"),
            roots);
  EXPECT_FALSE(first->wait_for_exit(0ms).has_value());
}

TEST_F(program_test, two_starts_at_once_make_one_server) {
  const fs::path appdata = dir / "roaming";
  fs::remove(record);
  std::unique_ptr<program_process> starts[2];
  for (int i = 0; i < 2; ++i) {
    starts[i] = std::make_unique<program_process>(
        std::vector<std::string>{"PATH=" + bin.string(), "APPDATA=" + appdata.string()}, dir.path(),
        dir / ("start" + std::to_string(i) + ".txt"), host, prefix);
    ASSERT_TRUE(starts[i]->started());
  }
  // One of them hands over to the other and ends.
  int ended = -1;
  const auto deadline = clock_type::now() + 60s;
  while (ended < 0 && clock_type::now() < deadline) {
    for (int i = 0; i < 2 && ended < 0; ++i) {
      if (starts[i]->wait_for_exit(0ms).has_value()) ended = i;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(ended, 0);
  EXPECT_EQ(starts[ended]->wait_for_exit(0ms), 0);
  port = port_of(launched(60s));
  ASSERT_GT(port, 0);
  EXPECT_EQ(get("/heartbeat").status, 200);
  EXPECT_EQ(read_file(appdata / "Velmora_Data" / "velmora.lock"), std::to_string(port) + "\n");
  EXPECT_FALSE(starts[1 - ended]->wait_for_exit(0ms).has_value());
}

TEST_F(program_test, a_killed_runs_lock_is_taken_over_by_the_next_start) {
  const fs::path appdata = dir / "roaming";
  auto killed = start(appdata);
  const int killed_port = port;
  ASSERT_GT(killed_port, 0);
  killed->kill_now();
  // Under wine the program ends a moment after its starter: once its port is closed.
  const auto deadline = clock_type::now() + 60s;
  while (testing::client_connection(killed_port, true).connected() && clock_type::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_file(appdata / "Velmora_Data" / "velmora.lock"),
            std::to_string(killed_port) + "\n");

  auto next = start(appdata);
  ASSERT_GT(port, 0);
  EXPECT_EQ(get("/heartbeat").status, 200);
  EXPECT_EQ(read_file(appdata / "Velmora_Data" / "velmora.lock"), std::to_string(port) + "\n");
  EXPECT_EQ(next->output(), "");
}

// Linux only: /usr/bin/velmora, as the package installs it ($VELMORA_LAUNCHER, the unpacked
// package's), or the same script in a tree of its own in front of the build's executable.
TEST_F(program_test, started_through_its_launcher_the_data_lies_in_the_users_data_folder) {
  if (kind().windows()) GTEST_SKIP() << "the launcher is Linux's";
  fs::path launcher = variable("VELMORA_LAUNCHER");
  if (launcher.empty()) {
    launcher = dir / "usr" / "bin" / "velmora";
    fs::create_directories(launcher.parent_path());
    fs::create_directories(dir / "usr" / "lib" / "velmora");
    fs::copy_file(VELMORA_LAUNCHER_SOURCE, launcher);
    fs::create_symlink(kind().program, dir / "usr" / "lib" / "velmora" / "velmora");
  }
  const fs::path home = dir / "home";
  const fs::path work = dir / "work";
  fs::create_directories(work);
  const std::string xdg = (dir / "xdg").string();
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
    fs::remove_all(c.data);
    fs::remove(record);
    std::vector<std::string> environment = c.environment;
    environment.push_back("HOME=" + home.string());
    environment.push_back("PATH=" + bin.string() + ":/usr/bin:/bin");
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
  write_file(dir / "Velmora_Data", "not a folder");
  fs::remove(record);
  program_process process({"PATH=" + bin.string(), "APPDATA=" + dir.path().string()}, dir.path(),
                          dir / "stdout.txt");
  ASSERT_TRUE(process.started());
  EXPECT_EQ(process.wait_for_exit(60s), 0);
  const std::string output = process.output();
  EXPECT_TRUE(output.starts_with("CRITICAL ERROR: ")) << output;
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
  EXPECT_EQ(read_file(dir / "Velmora_Data"), "not a folder");
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(program_test, settings_are_written_to_their_file_and_read_back_at_the_next_start) {
  const fs::path appdata = dir / "roaming";
  const json roots = json::array({kind().system_name(dir / books), "\\\\server\\share\\"});
  {
    auto process = start(appdata);
    ASSERT_GT(port, 0);
    EXPECT_EQ(get_json("/get_init"), (json{{"paths", json::array()}, {"theme_mode", 0}}));
    EXPECT_EQ(post_json("/update_paths", {{"paths", roots}}), (json{{"status", "ok"}}));
    EXPECT_EQ(post_json("/save_prefs", {{"theme_mode", 2}}), (json{{"status", "ok"}}));
    const json file = json::parse(read_file(appdata / "Velmora_Data" / "config.json"));
    EXPECT_EQ(file, (json{{"root_paths", roots}, {"theme_mode", 2}}));
  }
  auto process = start(appdata);
  ASSERT_GT(port, 0);
  EXPECT_EQ(get_json("/get_init"), (json{{"paths", roots}, {"theme_mode", 2}}));
}

// A library with Hebrew folder and file names, names beyond U+FFFF and a path beyond 260
// characters, generated PDFs in English, Hebrew and Chinese (in a font it does not embed) and a
// real Hebrew document, scanned, indexed and searched through the routes.
TEST_F(program_test, a_hebrew_library_is_scanned_indexed_searched_and_highlighted) {
  const fs::path root = dir / "lib";
  const fs::path hebrew_folder = root / books / shalom;
  testing::make_pdf(root / "english.pdf", {"nothing here", "the quantum harmonic oscillator"});
  const fs::path beyond_file = root / beyond / (beyond + ".pdf");
  testing::make_pdf(beyond_file, {"a shelf of emoji", "named beyond the basic plane"});
  const fs::path deep_file =
      root / std::string(90, 'd') / std::string(90, 'e') / std::string(90, 'f') / "deep.pdf";
  testing::make_pdf(deep_file, {"far down the folders"});
  const std::string chinese = "\xe4\xb8\xad\xe6\x96\x87\xe6\xa3\x80\xe7\xb4\xa2";  // 中文检索
  const fs::path chinese_file = root / "chinese.pdf";
  write_file(chinese_file,
             testing::chinese_pdf_without_font(chinese + " \xe5\x85\xa8\xe6\x96\x87"));
  testing::glyph_run hebrew_line;
  hebrew_line.text =
      "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d";  // שלום עולם
  hebrew_line.x = 300;
  hebrew_line.order = testing::glyph_run::drawing::right_to_left;
  testing::make_glyph_pdf(hebrew_folder / (shalom + ".pdf"), {{hebrew_line}});
  fs::copy_file(fs::path(VELMORA_FIXTURES_DIR) / "hebrew" / "word365-lab-exercise.pdf",
                hebrew_folder / "word365-lab-exercise.pdf");

  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  post_json("/update_paths", {{"paths", json::array({kind().system_name(root) + "/"})}});
  EXPECT_EQ(get_json("/scan_start"), (json{{"status", "started"}}));
  wait_until_idle("/scan_status", "is_scanning");
  const json scan = get_json("/scan_status");
  EXPECT_EQ(scan, (json{{"is_scanning", false}, {"total_files", 6}, {"done", true}}));

  const std::string english = kind().library_path(root / "english.pdf");
  const std::string generated = kind().library_path(hebrew_folder / (shalom + ".pdf"));
  const std::string real = kind().library_path(hebrew_folder / "word365-lab-exercise.pdf");
  const std::string named_beyond = kind().library_path(beyond_file);
  const std::string deep = kind().library_path(deep_file);
  ASSERT_GT(kind().system_name(deep_file).size(), 260u);
  const std::string in_chinese = kind().library_path(chinese_file);
  const json tree = get_json("/get_tree");
  std::vector<std::string> flat;
  for (const auto& entry : tree.at("flat")) flat.push_back(entry.at("p"));
  std::sort(flat.begin(), flat.end());
  std::vector<std::string> expected = {english, generated, real, named_beyond, deep, in_chinese};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(flat, expected);
  EXPECT_NE(tree.at("tree").dump().find(books), std::string::npos);

  EXPECT_EQ(get_json("/index_start"), (json{{"status", "started"}}));
  wait_until_idle("/index_status", "is_indexing");

  const struct {
    const char* name;
    std::string phrase;
    std::string path;
    int page;
  } searches[] = {
      {"English, generated", "quantum harmonic", english, 2},
      {"Hebrew, generated", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d",
       generated, 1},
      {"Hebrew, a real document",
       "\xd7\xa7\xd7\x91\xd7\xa6\xd7\x99 \xd7\xa0\xd7\xaa\xd7\x95\xd7\xa0\xd7\x99\xd7\x9d", real,
       1},  // קבצי נתונים
      {"a name beyond U+FFFF", "beyond the basic plane", named_beyond, 2},
      {"a path beyond 260 characters", "far down the folders", deep, 1},
      {"Chinese, in a font the file does not embed", chinese, in_chinese, 1},
  };
  for (const auto& s : searches) {
    SCOPED_TRACE(s.name);
    const json found = get_json("/search?q=" + query_escape(s.phrase));
    ASSERT_TRUE(found.is_array());
    bool on_page = false;
    for (const auto& hit : found)
      on_page = on_page || (hit.at("path") == s.path && hit.at("page") == s.page);
    EXPECT_TRUE(on_page) << found.dump();

    const auto whole = get("/pdf?path=" + query_escape(s.path) + "&q=" + query_escape(s.phrase));
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Type"), "application/pdf");
    const auto rects = testing::highlight_rects(whole.body);
    ASSERT_GE(rects.size(), static_cast<std::size_t>(s.page));
    EXPECT_GE(rects[static_cast<std::size_t>(s.page - 1)].size(), 1u);

    const auto preview = get("/preview_page?path=" + query_escape(s.path) +
                             "&page=" + std::to_string(s.page) + "&q=" + query_escape(s.phrase));
    ASSERT_EQ(preview.status, 200);
    EXPECT_EQ(testing::page_count_of(preview.body), 1);
    const auto preview_rects = testing::highlight_rects(preview.body);
    ASSERT_EQ(preview_rects.size(), 1u);
    EXPECT_GE(preview_rects[0].size(), 1u);
  }
  EXPECT_EQ(get("/pdf?path=" + query_escape(kind().library_path(root / "missing.pdf"))).status,
            404);

  // Favourites keep the Hebrew name; the whole document without a phrase is the file itself.
  EXPECT_EQ(post_json("/fav_toggle", {{"path", generated}}),
            (json{{"status", "ok"}, {"added", true}}));
  EXPECT_EQ(get_json("/fav_list"),
            json::array({json{{"path", generated}, {"name", shalom + ".pdf"}}}));
  EXPECT_EQ(get("/pdf?path=" + query_escape(generated)).body,
            read_file(hebrew_folder / (shalom + ".pdf")));
  EXPECT_EQ(get("/pdf?path=" + query_escape(named_beyond)).body, read_file(beyond_file));
  EXPECT_EQ(get("/pdf?path=" + query_escape(deep)).body, read_file(deep_file));
  // Every file was read whole: none is listed in the library's health.
  EXPECT_EQ(get_json("/library_health").at("files"), json::array());
  EXPECT_EQ(process->output(), "");
}

// The page's heartbeats, while a test waits for the program's own work.
class heartbeats {
 public:
  explicit heartbeats(int port)
      : thread_([port](std::stop_token stop) {
          while (!stop.stop_requested()) {
            send_request(port, "GET", "/heartbeat");
            std::this_thread::sleep_for(1s);
          }
        }) {}

 private:
  std::jthread thread_;
};

// Waits until `condition` holds, a minute at most.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = clock_type::now() + 60s;
  while (!condition()) {
    if (clock_type::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// With watching on, PDFs added, changed, renamed, moved between roots and removed, and a folder
// renamed, are in the library and its search without any request for a scan or a run; a burst of
// new files is one scan and one run.
TEST_F(program_test, a_watched_library_follows_its_folders) {
  const fs::path first = dir / "first";
  const fs::path second = dir / "second";
  testing::make_pdf(first / "sub" / "start.pdf", {"the starting document"});
  fs::create_directories(second);
  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  const heartbeats beating(port);
  post_json("/update_paths",
            {{"paths", json::array({kind().system_name(first), kind().system_name(second)})}});
  EXPECT_EQ(post_json("/watch_settings", {{"enabled", true}}), (json{{"status", "ok"}}));
  const auto watch_status = [&] { return get_json("/watch_status"); };
  ASSERT_TRUE(eventually([&] {
    const json s = watch_status();
    return s.value("watching", false) && s.value("idle", false) && s.value("runs_started", 0) >= 1;
  })) << watch_status().dump();
  EXPECT_EQ(watch_status().at("watched_folders"), 3);
  const auto search = [&](const std::string& phrase) {
    std::vector<std::string> paths;
    const json hits = get_json("/search?q=" + query_escape(phrase));
    for (const json& hit : hits) paths.push_back(hit.at("path"));
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
  };
  const auto library_path = [&](const fs::path& path) { return kind().library_path(path); };
  using paths = std::vector<std::string>;
  EXPECT_EQ(search("starting document"), paths{library_path(first / "sub" / "start.pdf")});

  const struct {
    const char* name;
    std::function<void()> change;
    std::string phrase;
    paths found;
  } steps[] = {
      {"a PDF added",
       [&] { testing::make_pdf(first / "new.pdf", {"a quasar telescope"}); },
       "quasar telescope",
       {library_path(first / "new.pdf")}},
      {"a PDF written again",
       [&] {
         testing::make_pdf(first / "new.pdf", {"a pulsar telescope"});
         fs::last_write_time(first / "new.pdf",
                             fs::last_write_time(first / "new.pdf") + std::chrono::seconds(2));
       },
       "pulsar telescope",
       {library_path(first / "new.pdf")}},
      {"the old text is gone", [] {}, "quasar telescope", {}},
      {"a PDF renamed",
       [&] { fs::rename(first / "new.pdf", first / "renamed.pdf"); },
       "pulsar telescope",
       {library_path(first / "renamed.pdf")}},
      {"a PDF moved to the other root",
       [&] { fs::rename(first / "renamed.pdf", second / "renamed.pdf"); },
       "pulsar telescope",
       {library_path(second / "renamed.pdf")}},
      {"a folder renamed",
       [&] { fs::rename(first / "sub", first / "moved"); },
       "starting document",
       {library_path(first / "moved" / "start.pdf")}},
      {"a PDF removed", [&] { fs::remove(second / "renamed.pdf"); }, "pulsar telescope", {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_TRUE(eventually([&] { return search(step.phrase) == step.found; }))
        << "found in: " << json(search(step.phrase)).dump();
  }

  // A burst of new files, in a folder of its own: one scan, one run.
  ASSERT_TRUE(eventually([&] { return watch_status().value("idle", false); }));
  const json before = watch_status();
  const fs::path burst = second / "burst";
  testing::make_pdf(dir / "model.pdf", {"one of the burst"});
  fs::create_directories(burst);
  for (int i = 0; i < 100; ++i)
    fs::copy_file(dir / "model.pdf", burst / ("b" + std::to_string(i) + ".pdf"));
  EXPECT_TRUE(eventually([&] { return search("one of the burst").size() == 100; }));
  ASSERT_TRUE(eventually([&] { return watch_status().value("idle", false); }));
  const json after = watch_status();
  EXPECT_EQ(after.at("scans_started").get<int>() - before.at("scans_started").get<int>(), 1);
  EXPECT_EQ(after.at("runs_started").get<int>() - before.at("runs_started").get<int>(), 1);
  EXPECT_EQ(process->output(), "");
}

// A root that is away (an unplugged drive) is shown offline and keeps its documents listed and
// searchable through the scans Velmora starts by itself; when it is back nothing is read again.
// Only a scan the user asks for while it is away removes them, and says how many.
TEST_F(program_test, a_root_that_is_away_costs_nothing_when_it_returns) {
  const fs::path home = dir / "home";
  const fs::path drive = dir / "drive";
  testing::make_pdf(home / "home.pdf", {"a document at home"});
  for (int i = 0; i < 3; ++i)
    testing::make_pdf(drive / ("d" + std::to_string(i) + ".pdf"), {"a document on the drive"});
  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  const heartbeats beating(port);
  const std::string drive_root = kind().system_name(drive);
  post_json("/update_paths", {{"paths", json::array({kind().system_name(home), drive_root})}});
  const auto scan_and_read = [&](const std::string& route) {
    get_json(route);
    wait_until_idle("/scan_status", "is_scanning");
    get_json("/index_start");
    wait_until_idle("/index_status", "is_indexing");
    return get_json("/index_status").at("total_files").get<int>();
  };
  EXPECT_EQ(scan_and_read("/auto_scan_start"), 4);
  const auto listed = [&] { return get_json("/library_list").at("files").size() / 2; };
  ASSERT_EQ(listed(), 4u);

  fs::rename(drive, dir / "unplugged");
  ASSERT_TRUE(eventually(
      [&] { return get_json("/watch_status").at("offline_roots") == json::array({drive_root}); }));
  EXPECT_EQ(get_json("/watch_status").at("offline_documents"), json::array({3}));
  EXPECT_EQ(scan_and_read("/auto_scan_start"), 0);
  EXPECT_EQ(listed(), 4u);
  EXPECT_EQ(get_json("/search?q=" + query_escape("document on the drive")).size(), 3u);
  EXPECT_EQ(get_json("/watch_status").at("last_scan").at("roots_away"),
            json::parse(R"([{"root": )" + json(drive_root).dump() +
                        R"(, "present": false, "documents": 3, "kept": true}])"));

  fs::rename(dir / "unplugged", drive);
  EXPECT_TRUE(eventually([&] { return get_json("/watch_status").at("offline_roots").empty(); }));
  EXPECT_EQ(scan_and_read("/auto_scan_start"), 0) << "files were read again";

  fs::rename(drive, dir / "unplugged");
  EXPECT_EQ(scan_and_read("/scan_start"), 0);
  EXPECT_EQ(listed(), 1u);
  EXPECT_EQ(get_json("/watch_status").at("last_scan").at("roots_away").at(0).at("kept"), false);
  EXPECT_EQ(get_json("/watch_status").at("last_scan").at("roots_away").at(0).at("documents"), 3);
  EXPECT_EQ(process->output(), "");
}

// Windows only: a root on a network share (\\SERVER\share), which wine shows for the link
// dosdevices/unc/SERVER/share of its prefix.
// A size from the process's /proc status ("VmRSS" now, "VmHWM" the peak), in bytes (Linux).
std::size_t status_bytes(pid_t pid, const std::string& field) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find(field + ":");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + field.size() + 1)) * 1024;
}

// After an indexing run the program gives its memory back: within seconds its resident size is
// back near its start-up size, however much the readers took meanwhile. (It kept about 70 % of
// what the run had taken while freed blocks stayed in the C library's arenas.)
TEST_F(program_test, after_an_indexing_run_the_memory_goes_back) {
  if (kind().windows()) GTEST_SKIP() << "resident sizes are read from /proc";
  const fs::path root = dir / "lib";
  // Pages dense with distinct words, as in a manual, in long documents (read in ranges through
  // the page map) and short ones.
  std::string page;
  for (int line = 0; line < 60; ++line) {
    for (int word = 0; word < 14; ++word)
      page += "w" + std::to_string(line * 131 + word * 7919) + "x" + std::to_string(word) + " ";
    page += "\n";
  }
  fs::create_directories(root);
  testing::make_pdf(dir / "long.pdf", std::vector<std::string>(400, page));
  testing::make_pdf(dir / "short.pdf", std::vector<std::string>(10, page));
  for (int i = 0; i < 160; ++i)
    fs::copy_file(dir / (i % 8 == 0 ? "long.pdf" : "short.pdf"),
                  root / (std::to_string(i) + ".pdf"));

  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  get_json("/get_init");
  const std::size_t at_start = status_bytes(process->pid(), "VmRSS");
  post_json("/update_paths", {{"paths", json::array({kind().system_name(root)})}});
  get_json("/scan_start");
  wait_until_idle("/scan_status", "is_scanning");
  get_json("/index_start");
  wait_until_idle("/index_status", "is_indexing");
  ASSERT_EQ(get_json("/index_status").value("processed", 0), 160);

  // Generous: two thirds of what the run took above the start-up size are given back, with
  // 16 MB to spare, within 10 s of the run's end.
  const std::size_t peak = status_bytes(process->pid(), "VmHWM");
  const std::size_t bound =
      at_start + (peak - std::min(peak, at_start)) / 3 + (std::size_t{16} << 20);
  const auto deadline = clock_type::now() + 10s;
  std::size_t resident = status_bytes(process->pid(), "VmRSS");
  while (resident > bound && clock_type::now() < deadline) {
    get("/heartbeat");
    std::this_thread::sleep_for(200ms);
    resident = status_bytes(process->pid(), "VmRSS");
  }
  EXPECT_LE(resident, bound) << (resident >> 20) << " MB resident after the run, "
                             << (at_start >> 20) << " MB at start, " << (peak >> 20)
                             << " MB at the peak";
}

TEST_F(program_test, a_network_root_keeps_its_two_slashes_through_scan_search_and_delivery) {
  if (!kind().windows()) GTEST_SKIP() << "network roots are a Windows form";
  const std::string server = "velmora-" + std::to_string(::getpid());
  const fs::path unc = kind().windows_build / "wine-prefix" / "dosdevices" / "unc" / server;
  fs::create_directories(unc);
  const fs::path share = dir / "share";
  fs::create_directories(share / books);
  fs::create_symlink(share, unc / "share");
  struct remove_link {
    fs::path path;
    ~remove_link() { fs::remove_all(path); }
  } cleanup{unc};
  testing::make_pdf(share / books / "notes.pdf", {"a network share of lecture notes"});

  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  post_json("/update_paths", {{"paths", json::array({"\\\\" + server + "\\share\\"})}});
  get_json("/scan_start");
  wait_until_idle("/scan_status", "is_scanning");
  const std::string path = "//" + server + "/share/" + books + "/notes.pdf";
  const json tree = get_json("/get_tree");
  ASSERT_EQ(tree.at("flat").size(), 1u);
  EXPECT_EQ(tree.at("flat")[0].at("p"), path);
  EXPECT_EQ(tree.at("flat")[0].at("d"), books);

  get_json("/index_start");
  wait_until_idle("/index_status", "is_indexing");
  const json found = get_json("/search?q=" + query_escape("lecture notes"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].at("path"), path);
  const auto whole = get("/pdf?path=" + query_escape(path) + "&q=" + query_escape("lecture notes"));
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(testing::highlight_rects(whole.body).at(0).size(), 1u);
}

// Windows only: with no browser on the search path, the browser's usual install folders.
TEST_F(program_test, without_a_browser_on_the_search_path_its_install_folder_is_tried) {
  if (!kind().windows()) GTEST_SKIP() << "the install folders are Windows ones";
  const fs::path edge =
      kind().windows_build / "wine-prefix" / "drive_c" / "Program Files" / "Microsoft" / "Edge";
  fs::create_directories(edge / "Application");
  fs::copy_file(kind().windows_build / "fake_browser.exe", edge / "Application" / "msedge.exe",
                fs::copy_options::overwrite_existing);
  struct remove_edge {
    fs::path path;
    ~remove_edge() { fs::remove_all(path); }
  } cleanup{edge};
  fs::remove(bin / "msedge.exe");
  record = edge / "launched";
  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  const auto arguments = launched(0ms);
  ASSERT_EQ(arguments.size(), 5u);
  EXPECT_EQ(arguments[0], "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe");
  EXPECT_EQ(get("/heartbeat").status, 200);
}

// Windows only (the Linux dialog has tests of its own): "/browse" shows Windows' folder dialog,
// without a console window, and answers with the folder chosen in it, or a cancel.
TEST_F(program_test, browse_answers_what_the_windows_folder_dialog_chose) {
  if (!kind().windows()) GTEST_SKIP() << "the Windows folder dialog";
  testing::virtual_display display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb or xdotool is missing";
  host = {"DISPLAY=" + display.name()};
  prefix = "wine-prefix-display";
  const display_prefix_turn turn;
  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  // The page's heartbeats, while the dialogs are open.
  std::jthread heartbeats([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      get("/heartbeat");
      std::this_thread::sleep_for(1s);
    }
  });
  const fs::path chosen = dir / "picked";
  fs::create_directories(chosen);
  // Typed into the dialog's name box: xdotool types ASCII only.
  const std::string typed = kind().system_name(chosen);
  for (const bool choose : {false, true}) {
    SCOPED_TRACE(choose ? "a folder typed and chosen" : "cancelled");
    auto answer = std::async(std::launch::async, [&] { return get("/browse"); });
    const auto window = display.wait_for_window("--name 'Select Folder'", 60s);
    ASSERT_TRUE(window.has_value()) << "the dialog did not show";
    std::this_thread::sleep_for(500ms);  // the dialog lists its folder first
    const std::string geometry = display.xdotool("getwindowgeometry --shell " + *window);
    const auto number = [&](const std::string& name) {
      const auto at = geometry.find(name + "=");
      return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + name.size() + 1));
    };
    // The name box lies along the dialog's lower edge, left of its buttons.
    display.xdotool("mousemove --window " + *window + " " + std::to_string(number("WIDTH") - 250) +
                    " " + std::to_string(number("HEIGHT") - 43) + " click 1");
    if (choose) {
      display.xdotool("type --delay 20 '" + typed + "'");
      display.xdotool("key Return");
    } else {
      display.xdotool("key Escape");
    }
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    const json reply = json::parse(answer.get().body, nullptr, false);
    const json expected = choose ? json{{"status", "ok"}, {"path", kind().library_path(chosen)}}
                                 : json{{"status", "cancel"}};
    EXPECT_EQ(reply, expected);
  }
}

// Windows only (on Linux the line on standard error is all, tested with the start-up): when no
// browser window could be opened, a program without a console says so in a message box that
// gives the address, and then waits for the page as long as on Linux.
TEST_F(program_test, without_a_browser_window_a_message_box_gives_the_address_and_it_waits) {
  if (!kind().windows()) GTEST_SKIP() << "the message box of the Windows program";
  testing::virtual_display display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is missing";
  host = {"DISPLAY=" + display.name()};
  prefix = "wine-prefix-display";
  const display_prefix_turn turn;
  // The stand-in browser ends with a failure, as one that cannot open its window does.
  auto process = start(dir / "roaming", {"VELMORA_FAKE_BROWSER_STATUS=1"});
  ASSERT_GT(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port);

  // The user before the box: reads it and presses its OK.
  testing::child_process reader(
      {"wine", kind().system_name(kind().windows_build / "message_box_reader.exe"), "Velmora",
       "60"},
      wine_environment(host, prefix), dir.path(), dir / "box.txt");
  ASSERT_TRUE(reader.started());
  EXPECT_EQ(reader.wait_for_exit(90s), 0) << "no message box showed, or it did not close";
  const std::string box = reader.output();
  EXPECT_NE(box.find("No browser window could be opened."), std::string::npos) << box;
  // The address on a line of its own.
  const auto at = box.find(url);
  ASSERT_NE(at, std::string::npos) << box;
  EXPECT_TRUE(at > 0 && box[at - 1] == '\n') << box;
  EXPECT_TRUE(box.substr(at + url.size()).starts_with("\n") ||
              box.substr(at + url.size()).starts_with("\r\n"))
      << box;

  // The usual grace period, heartbeat timeout and a watchdog cycle pass: it still waits.
  const auto past_usual_end = process->start_time() + 19s - clock_type::now();
  EXPECT_FALSE(
      process->wait_for_exit(std::chrono::duration_cast<std::chrono::milliseconds>(past_usual_end))
          .has_value())
      << "ended before anyone could come";
  EXPECT_EQ(get("/heartbeat").status, 200);
  // Standard error is a text stream on Windows: its line ends in "\r\n".
  EXPECT_EQ(process->errors(),
            "No browser window could be opened: open " + url + " in a browser\r\n");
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
  const auto status = process->wait_for_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_GT(process->end_time() - last_beat, 5s);
  EXPECT_EQ(process->output(), "");
}

TEST_F(program_test, without_any_heartbeat_it_ends_after_the_grace_period) {
  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  EXPECT_FALSE(process->wait_for_exit(8s).has_value()) << "ended within the grace period";
  const auto status = process->wait_for_exit(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_GE(process->end_time() - process->start_time(), 10s);
}

}  // namespace
}  // namespace velmora

// The real executable: where it keeps its data, what it prints when it cannot start, which
// browser it starts and how, and the watchdog that ends it when the heartbeats stop.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "indexing/document_reading.hpp"
#include "indexing/page_words.hpp"
#include "schema/tables.hpp"
#include "schema/upgrades.hpp"
#include "server/browser_launcher.hpp"
#include "support/child_process.hpp"
#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/velmora_process.hpp"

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

class startup_test : public ::testing::Test {
 protected:
  std::unique_ptr<velmora_process> start(const std::vector<std::string>& environment,
                                         const std::filesystem::path& working_dir,
                                         const std::vector<std::string>& arguments = {},
                                         const std::filesystem::path& program = build_dir() /
                                                                                "velmora") {
    auto process = std::make_unique<velmora_process>(program, arguments, environment, working_dir,
                                                     dir / "stdout.txt");
    EXPECT_TRUE(process->started());
    return process;
  }
  std::string path_variable() const { return "PATH=" + fakes.folder().string(); }

  temp_dir dir;
  fake_programs fakes{dir};
};

TEST_F(startup_test, the_data_folder_follows_appdata) {
  fakes.add("google-chrome");
  const auto work = dir / "work";
  std::filesystem::create_directories(work);
  struct test_case {
    const char* name;
    std::vector<std::string> environment;
    std::filesystem::path expected;
  };
  const std::vector<test_case> cases = {
      {"APPDATA set, parents missing",
       {"APPDATA=" + (dir / "roaming" / "deeper").string()},
       dir / "roaming" / "deeper" / "Velmora_Data"},
      {"APPDATA unset", {}, work / "Velmora_Data"},
      {"APPDATA empty", {"APPDATA="}, work / "Velmora_Data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(work / "Velmora_Data");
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

TEST_F(startup_test, the_browser_gets_exactly_five_arguments) {
  fakes.add("google-chrome");
  auto process = start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path());
  const auto arguments = fakes.launched();
  const int port = port_of(arguments);
  ASSERT_GT(port, 0);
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

TEST_F(startup_test, without_a_browser_the_default_opener_gets_the_url) {
  fakes.add("xdg-open");
  auto process = start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path());
  const auto arguments = fakes.launched();
  ASSERT_EQ(arguments.size(), 2u);
  EXPECT_EQ(arguments[0], (fakes.folder() / "xdg-open").string());
  const int port = std::stoi(arguments[1].substr(std::string("http://127.0.0.1:").size()));
  EXPECT_EQ(arguments[1], "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
}

TEST_F(startup_test, chromium_family_browsers_are_found_under_their_linux_names) {
  for (const std::string_view name : linux_browser_names) {
    SCOPED_TRACE(name);
    temp_dir here;
    fake_programs browsers{here};
    browsers.add(std::string(name));
    // The default opener is there too: the browser comes first.
    browsers.add("xdg-open");
    std::filesystem::remove(here / "launched");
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
    EXPECT_EQ(process.errors(), "");
  }
}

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
  const std::string prefix = "No browser window could be opened: open http://127.0.0.1:";
  if (!errors.starts_with(prefix)) return -1;
  const std::size_t end = errors.find(" in a browser\n", prefix.size());
  if (end == std::string::npos || end + 14 != errors.size()) return -1;
  return std::stoi(errors.substr(prefix.size(), end - prefix.size()));
}

std::string wait_for_errors(const velmora_process& process, std::chrono::milliseconds timeout) {
  const auto deadline = clock_type::now() + timeout;
  while (process.errors().empty() && clock_type::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return process.errors();
}

TEST_F(startup_test, without_a_window_it_says_where_to_go_and_waits_for_a_person) {
  fakes.add("xdg-open", 3);
  auto process = start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path());
  const std::string errors = wait_for_errors(*process, 10s);
  const int port = port_of_no_window_line(errors);
  ASSERT_GT(port, 0) << errors;
  EXPECT_EQ(fakes.launched()[1], "http://127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(process->wait_for_exit(30s).has_value()) << "ended before anyone could come";
  EXPECT_EQ(process->output(), "") << "standard output keeps only its message lines";

  // Once the page has come, its heartbeats rule as usual.
  for (int beat = 0; beat < 3; ++beat) {
    ASSERT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
    std::this_thread::sleep_for(1s);
  }
  const auto last_beat = clock_type::now() - 1s;
  const auto status = process->wait_for_exit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  const auto silence = process->end_time() - last_beat;
  EXPECT_GT(silence, 5s);
  EXPECT_LE(silence, 7500ms);
  EXPECT_EQ(process->errors(), errors) << "told once";
}

TEST_F(startup_test, a_browser_that_cannot_open_a_window_or_no_opener_at_all_is_told) {
  // A browser that ends at once with a failure, as one without a display does; and a search
  // path with neither a browser nor an opener.
  for (const bool failing_browser : {true, false}) {
    SCOPED_TRACE(failing_browser ? "failing browser" : "nothing to start");
    temp_dir here;
    fake_programs programs{here};
    if (failing_browser) programs.add("chromium", 1);
    velmora_process process(
        build_dir() / "velmora", {},
        {"APPDATA=" + here.path().string(), "PATH=" + programs.folder().string()}, here.path(),
        here / "stdout.txt");
    ASSERT_TRUE(process.started());
    const int port = port_of_no_window_line(wait_for_errors(process, 10s));
    ASSERT_GT(port, 0) << process.errors();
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
  EXPECT_FALSE(process->wait_for_exit(0ms).has_value());
}

TEST_F(startup_test, a_file_where_the_data_folder_belongs_is_a_critical_error) {
  fakes.add("google-chrome");
  write_file(dir / "Velmora_Data", "not a folder");
  auto process = start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path());
  EXPECT_EQ(process->wait_for_exit(10s), 0);
  const std::string output = process->output();
  EXPECT_TRUE(output.starts_with("CRITICAL ERROR: ")) << output;
  EXPECT_GT(output.size(), std::string("CRITICAL ERROR: \n").size());
  EXPECT_TRUE(output.ends_with("\n"));
  EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line only";
  EXPECT_EQ(read_file(dir / "Velmora_Data"), "not a folder");
  EXPECT_FALSE(fakes.anything_launched());
}

TEST_F(startup_test, missing_resource_folders_are_created_and_the_page_fails) {
  // A copy of the program in a folder of its own has no templates/ or static/ beside it.
  const auto app = dir / "app";
  std::filesystem::create_directories(app);
  std::filesystem::copy_file(build_dir() / "velmora", app / "velmora");
  fakes.add("google-chrome");
  auto process =
      start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path(), {}, app / "velmora");
  const int port = port_of(fakes.launched());
  ASSERT_GT(port, 0);
  EXPECT_TRUE(std::filesystem::is_directory(app / "templates"));
  EXPECT_TRUE(std::filesystem::is_directory(app / "static"));
  EXPECT_EQ(send_request(port, "GET", "/").status, 500);
  EXPECT_EQ(send_request(port, "GET", "/static/favicon.ico").status, 404);
  EXPECT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
}

TEST_F(startup_test, without_heartbeats_the_watchdog_ends_it_after_the_grace_period) {
  fakes.add("google-chrome");
  auto process = start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path());
  EXPECT_FALSE(process->wait_for_exit(9500ms).has_value()) << "ended within the grace period";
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
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }();
  const std::vector<std::string> leftovers = {
      ".config.json.velmora-partial-" + std::to_string(ended) + "-0",
      ".tree.json.velmora-partial-" + std::to_string(ended) + "-4",
      ".tree.json.tmp." + std::to_string(ended) + ".0"};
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
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(kept) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(std::filesystem::exists(kept));
  EXPECT_EQ(send_request(port, "GET", "/library_list", {{"Accept-Encoding", "gzip"}}).body,
            read_file(kept));
}

TEST_F(startup_test, the_soft_limit_of_open_files_is_raised_to_the_hard_one) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  // Started with a soft limit below the hard one, as a desktop session starts programs.
  const rlimit old = own;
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
  ASSERT_EQ(std::sscanf(limits.c_str() + line, "Max open files %llu %llu", &soft, &hard), 2);
  EXPECT_EQ(soft, hard);
  EXPECT_EQ(hard, static_cast<unsigned long long>(old.rlim_max));
}

// A library as an earlier version left it: user version 0, a Hebrew file whose stored text reads
// backwards and an English one, both indexed.
class older_library_test : public startup_test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data);
    schema::init_db(db_path);
    db::connection conn(db_path);
    conn.exec(
        "INSERT INTO files (path, filename, mod_time, scanned) VALUES"
        " ('/lib/hebrew.pdf', 'hebrew.pdf', 1, 1), ('/lib/english.pdf', 'english.pdf', 1, 1);"
        "INSERT INTO pages VALUES (1, 1, 'הקיסיפל הטלוקפה'), (2, 1, 'laws of motion')");
    fakes.add("google-chrome");
  }

  std::unique_ptr<velmora_process> start_velmora() {
    std::filesystem::remove(dir / "launched");
    return start({"APPDATA=" + dir.path().string(), path_variable()}, dir.path());
  }

  // "version scanned-of-hebrew scanned-of-english"; after every upgrade of start-up the version
  // is the last upgrade's.
  static std::string upgraded(const char* scanned) {
    return std::to_string(schema::canonical_marks) + " " + scanned;
  }
  std::string state() {
    db::connection conn(db_path);
    auto query = conn.prepare(
        "SELECT (SELECT user_version FROM pragma_user_version) || ' ' ||"
        " (SELECT scanned FROM files WHERE id=1) || ' ' || (SELECT scanned FROM files WHERE id=2)");
    return query.step() ? query.column_text(0) : "";
  }
  std::string state_within(const std::string& expected, std::chrono::milliseconds timeout) {
    const auto deadline = clock_type::now() + timeout;
    std::string now = state();
    while (now != expected && clock_type::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      now = state();
    }
    return now;
  }

  std::filesystem::path data = dir / "Velmora_Data";
  std::filesystem::path db_path = data / "library.db";
};

TEST_F(older_library_test, its_right_to_left_files_are_marked_once_and_nothing_indexes_them) {
  {
    auto process = start_velmora();
    const int port = port_of(fakes.launched());
    ASSERT_GT(port, 0);
    EXPECT_EQ(state_within(upgraded("0 1"), 10s), upgraded("0 1"));
    const auto status = send_request(port, "GET", "/index_status");
    EXPECT_NE(status.body.find("\"is_indexing\":false"), std::string::npos) << status.body;
    EXPECT_EQ(process->output(), "");
  }
  // An indexing run has read it again: the next start leaves it so.
  db::connection(db_path).exec("UPDATE files SET scanned=1 WHERE id=1");
  auto process = start_velmora();
  const int port = port_of(fakes.launched());
  ASSERT_GT(port, 0);
  EXPECT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(state(), upgraded("1 1"));
  EXPECT_EQ(process->output(), "");
}

// A library from before the document fields, whose word-forms index an earlier version made
// without joining words broken at a line's end: start-up makes both, and a search finds the file
// by its name and the broken word whole.
TEST_F(older_library_test, gets_its_document_fields_and_its_word_index_made_again) {
  {
    db::connection conn(db_path);
    ASSERT_TRUE(indexing::prepare_page_words(conn));
    conn.exec("INSERT INTO pages (rowid, file_id, page_num, content) VALUES (" +
              std::to_string(indexing::page_rowid(2, 2)) + ", 2, 2, 'the em- ployer said')");
    conn.exec(
        "CREATE VIRTUAL TABLE page_words USING fts5(content, content='pages', "
        "content_rowid='rowid', tokenize='word_forms');"
        "INSERT INTO page_words (rowid, content) SELECT rowid, content FROM pages");
  }
  auto process = start_velmora();
  const int port = port_of(fakes.launched());
  ASSERT_GT(port, 0);
  const auto found = [&](const std::string& q) {
    return send_request(port, "GET", "/find?q=" + q).body;
  };
  const std::string by_name = R"("matched":[{"field":"name","text":"english.pdf"}])";
  const auto deadline = clock_type::now() + 20s;
  while ((found("english").find(by_name) == std::string::npos ||
          found("employer").find("english.pdf") == std::string::npos) &&
         clock_type::now() < deadline) {
    EXPECT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(found("english").find(by_name), std::string::npos) << found("english");
  EXPECT_NE(found("employer").find("\"page\":2"), std::string::npos) << found("employer");
  EXPECT_EQ(process->output(), "");
}

TEST_F(older_library_test, a_locked_library_holds_up_nothing_and_is_marked_once_free) {
  db::connection holder(db_path);
  std::optional<db::transaction> lock(std::in_place, holder, db::transaction::kind::immediate);
  auto process = start_velmora();
  const int port = port_of(fakes.launched());
  ASSERT_GT(port, 0);
  EXPECT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
  EXPECT_EQ(send_request(port, "GET", "/get_init").status, 200);
  lock.reset();
  EXPECT_EQ(state_within(upgraded("0 1"), 10s), upgraded("0 1"));
  EXPECT_EQ(process->output(), "");
}

// Root writes to any file whose mode forbids it; an immutable file it cannot write.
class immutable_file {
 public:
  explicit immutable_file(std::filesystem::path path) : path_(std::move(path)) {
    set_ = std::system(("chattr +i '" + path_.string() + "' 2>/dev/null").c_str()) == 0;
  }
  ~immutable_file() {
    if (set_) std::system(("chattr -i '" + path_.string() + "'").c_str());
  }
  bool set() const { return set_; }

 private:
  std::filesystem::path path_;
  bool set_ = false;
};

TEST_F(older_library_test, a_read_only_library_prints_one_line_and_serves) {
  immutable_file read_only(db_path);
  if (!read_only.set()) GTEST_SKIP() << "chattr +i is not allowed here";
  auto process = start_velmora();
  const int port = port_of(fakes.launched());
  ASSERT_GT(port, 0);
  EXPECT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
  const auto deadline = clock_type::now() + 10s;
  while (process->output().empty() && clock_type::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(process->output(), "Stored Text Upgrade Error: attempt to write a readonly database\n");
  EXPECT_EQ(send_request(port, "GET", "/get_init").status, 200);
  EXPECT_EQ(state(), "0 1 1");
}

// A reset ended by SIGKILL in the middle of its database work, at each of the places where a
// test build can hold it: the next start finds every file either with its page rows or marked to
// be read again, and a run started then leaves every file searchable.
class killed_reset_test : public startup_test {
 protected:
  struct library_file {
    std::string name;
    std::string text;
  };

  // Three indexed files: their PDFs on disk, their `files` rows marked indexed and the page rows
  // an earlier run stored for them.
  void make_indexed_library() {
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(dir / "lib");
    schema::init_db(db_path);
    db::connection conn(db_path);
    auto file =
        conn.prepare("INSERT INTO files (path, filename, mod_time, scanned) VALUES (?, ?, 1.0, 1)");
    auto page =
        conn.prepare("INSERT INTO pages (rowid, file_id, page_num, content) VALUES (?, ?, 1, ?)");
    for (const auto& f : files) {
      testing::make_pdf(dir / "lib" / f.name, {f.text});
      file.bind(1, (dir / "lib" / f.name).string()).bind(2, f.name).run();
      file.reset();
      const std::int64_t id = conn.last_insert_rowid();
      page.bind(1, (id << 20) | 1).bind(2, id).bind(3, f.text).run();
      page.reset();
    }
  }

  // "name: scanned rows" for every file, in id order; a missing `pages` counts as no rows.
  std::vector<std::string> file_states() {
    db::connection conn(db_path);
    auto has_pages = conn.prepare("SELECT count(*) FROM sqlite_master WHERE name = 'pages'");
    const bool pages_exist = has_pages.step() && has_pages.column_int64(0) > 0;
    auto query = conn.prepare(
        pages_exist
            ? "SELECT filename, scanned,"
              " (SELECT count(*) FROM pages WHERE file_id = files.id) FROM files ORDER BY id"
            : "SELECT filename, scanned, 0 FROM files ORDER BY id");
    std::vector<std::string> states;
    while (query.step())
      states.push_back(query.column_text(0) + ": " + std::to_string(query.column_int64(1)) + " " +
                       std::to_string(query.column_int64(2)));
    return states;
  }

  // Sends a request and leaves it waiting for its answer; the socket closes when the result goes.
  struct pending_request {
    int socket = -1;
    ~pending_request() {
      if (socket >= 0) ::close(socket);
    }
  };
  std::unique_ptr<pending_request> send_without_waiting(int port, const std::string& target) {
    auto request = std::make_unique<pending_request>();
    request->socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(
        ::connect(request->socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
        0);
    const std::string text = "GET " + target +
                             " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(::send(request->socket, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
    return request;
  }

  bool exists_within(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    const auto deadline = clock_type::now() + timeout;
    while (!std::filesystem::exists(path) && clock_type::now() < deadline)
      std::this_thread::sleep_for(20ms);
    return std::filesystem::exists(path);
  }

  std::vector<library_file> files = {
      {"one.pdf", "first document text"},
      {"two.pdf", "second document text"},
      {"three.pdf", "third document text"},
  };
  std::filesystem::path data = dir / "Velmora_Data";
  std::filesystem::path db_path = data / "library.db";
};

TEST_F(killed_reset_test, every_file_keeps_its_rows_or_is_read_again) {
  fakes.add("google-chrome");
  const std::string environment_base = "APPDATA=" + dir.path().string();
  for (const char* point : {"reset-dropped", "reset-created", "reset-marked"}) {
    SCOPED_TRACE(point);
    make_indexed_library();
    const auto paused = dir / "paused";
    std::filesystem::remove(paused);
    std::filesystem::remove(dir / "launched");
    {
      auto process =
          start({environment_base, path_variable(), std::string("VELMORA_PAUSE_AT=") + point,
                 "VELMORA_PAUSE_SIGNAL=" + paused.string()},
                dir.path());
      const int port = port_of(fakes.launched());
      ASSERT_GT(port, 0);
      ASSERT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
      auto reset = send_without_waiting(port, "/clear_index");
      ASSERT_TRUE(exists_within(paused, 20s)) << "the reset never reached its pause point";
      // The process is killed (SIGKILL) as it goes out of scope.
    }
    for (const auto& state : file_states()) {
      SCOPED_TRACE(state);
      EXPECT_TRUE(state.ends_with(": 1 1") || state.find(": 0 ") != std::string::npos);
    }

    std::filesystem::remove(dir / "launched");
    auto process = start({environment_base, path_variable()}, dir.path());
    const int port = port_of(fakes.launched());
    ASSERT_GT(port, 0);
    ASSERT_EQ(send_request(port, "GET", "/index_start").status, 200);
    const auto deadline = clock_type::now() + 30s;
    std::vector<std::string> expected;
    for (const auto& f : files) expected.push_back(f.name + ": 1 1");
    while (file_states() != expected && clock_type::now() < deadline) {
      ASSERT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(file_states(), expected);
    for (const auto& f : files) {
      const auto hits = send_request(port, "GET", "/search?q=" + testing::query_escape(f.text));
      EXPECT_NE(hits.body.find(f.name), std::string::npos) << hits.body;
    }
  }
}

}  // namespace
}  // namespace velmora::server

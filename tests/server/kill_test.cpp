// The real executable ended by SIGKILL at random moments while it saves settings, scans, indexes
// and resets, and started again each time. After every kill the database passes SQLite's and
// FTS5's integrity checks, the settings and tree files are whole, every file marked read has all
// its pages in the index, and no temporary file outlives the next start; at the end indexing
// resumes to the same index an uncut run gives. The seed of the random moments is printed; set
// VELMORA_KILL_SEED to repeat a run.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "json_form/json_form.hpp"
#include "support/heartbeats.hpp"
#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/velmora_process.hpp"
#include "support/wait_until.hpp"

namespace velmora::server {
namespace {

using namespace std::chrono_literals;
using testing::fake_programs;
using testing::heartbeats;
using testing::http_reply;
using testing::port_of;
using testing::read_file;
using testing::temp_dir;
using testing::try_request;
using testing::velmora_process;
using testing::wait_until;
using clock_type = std::chrono::steady_clock;

constexpr int file_count = 24;
constexpr int pages_per_file = 25;
// New rounds start only within this time, so that the whole test stays within a minute.
constexpr auto rounds_time = 35s;
constexpr int max_rounds = 12;

// The one word of page `page` of file `file` that no other page has.
std::string page_word(int file, int page) {
  return "word" + std::to_string(file) + "x" + std::to_string(page);
}

std::uint64_t chosen_seed() {
  if (const char* text = std::getenv("VELMORA_KILL_SEED")) return std::stoull(text);
  return std::random_device{}();
}

class kill_test : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int f = 0; f < file_count; ++f) {
      std::vector<std::string> pages;
      for (int p = 0; p < pages_per_file; ++p) {
        pages.push_back("page text of " + page_word(f, p) + "\nand a second line of words");
      }
      testing::make_pdf(library / ("doc" + std::to_string(f) + ".pdf"), pages);
    }
    fakes.add("google-chrome");
  }

  std::unique_ptr<velmora_process> start_velmora(int& port,
                                                 const std::vector<std::string>& more = {}) {
    fakes.forget();
    std::vector<std::string> environment{"APPDATA=" + dir.path().string(),
                                         "PATH=" + fakes.folder().string()};
    environment.insert(environment.end(), more.begin(), more.end());
    auto process = std::make_unique<velmora_process>(testing::build_dir() / "velmora",
                                                     std::vector<std::string>{}, environment,
                                                     dir.path(), dir / "stdout.txt");
    EXPECT_TRUE(process->started());
    port = port_of(fakes.launched());
    return process;
  }

  std::string roots_body(bool second) const {
    json roots = json::array({library.string()});
    if (second) roots.push_back((library / "missing").string());
    return "{\"paths\": " + roots.dump() + "}";
  }

  // What one round asks for, as the page would, until the process is killed under it.
  void drive(int port, bool reset, std::atomic<bool>& stop) {
    for (int i = 0; i < 4 && !stop; ++i) {
      try_request(port, "POST", "/update_paths", roots_body(i % 2 == 1), 2s);
    }
    try_request(port, "GET", "/scan_start", {}, 2s);
    wait_until(
        [&] {
          return stop || try_request(port, "GET", "/scan_status", {}, 2s)
                                 .body.find("\"is_scanning\":true") == std::string::npos;
        },
        60s);
    if (!stop) try_request(port, "GET", reset ? "/clear_index" : "/index_start", {}, 5s);
  }

  // The checks that must hold after any kill.
  void expect_whole() {
    SCOPED_TRACE("after a kill");
    const auto data = dir / "Velmora_Data";
    db::connection conn(data / "library.db");
    {
      auto check = conn.prepare("PRAGMA integrity_check");
      ASSERT_TRUE(check.step());
      EXPECT_EQ(check.column_text(0), "ok");
    }
    EXPECT_NO_THROW(conn.exec("INSERT INTO pages(pages) VALUES('integrity-check')"));
    // A file marked read has every page in the index.
    auto marked = conn.prepare(
        "SELECT f.path, (SELECT count(*) FROM pages p WHERE p.file_id = f.id)"
        " FROM files f WHERE f.scanned = 1");
    while (marked.step()) {
      EXPECT_EQ(marked.column_int64(1), pages_per_file) << marked.column_text(0);
    }

    if (std::filesystem::exists(data / "config.json")) {
      const json config = json::parse(read_file(data / "config.json"));
      EXPECT_TRUE(config["root_paths"] == json::parse(roots_body(false))["paths"] ||
                  config["root_paths"] == json::parse(roots_body(true))["paths"])
          << config.dump();
    }
    if (std::filesystem::exists(data / "tree.json")) {
      const json tree = json::parse(read_file(data / "tree.json"));
      EXPECT_EQ(tree["flat"].size(), static_cast<std::size_t>(file_count));
    }
  }

  std::size_t temporaries_left() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "Velmora_Data")) {
      count += entry.path().filename().string().find(".velmora-partial-") != std::string::npos;
    }
    return count;
  }

  temp_dir dir;
  std::filesystem::path library = dir / "library";
  fake_programs fakes{dir};
};

TEST_F(kill_test, no_kill_leaves_the_library_broken_and_indexing_resumes) {
  const std::uint64_t seed = chosen_seed();
  std::cout << "VELMORA_KILL_SEED=" << seed << "\n";
  SCOPED_TRACE("VELMORA_KILL_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> delay_ms(0, 1500);

  const auto began = clock_type::now();
  int rounds = 0;
  for (; rounds < max_rounds && clock_type::now() - began < rounds_time; ++rounds) {
    SCOPED_TRACE("round " + std::to_string(rounds));
    int port = -1;
    auto process = start_velmora(port);
    ASSERT_GT(port, 0);
    ASSERT_EQ(try_request(port, "GET", "/heartbeat").status, 200);
    // The start removed what the last kill left half-written.
    EXPECT_EQ(temporaries_left(), 0u);
    const bool reset = random() % 2 == 0;
    const auto delay = std::chrono::milliseconds(delay_ms(random));
    std::atomic<bool> stop{false};
    std::thread driver([&] { drive(port, reset, stop); });
    std::this_thread::sleep_for(delay);
    process->kill_now();
    stop = true;
    driver.join();
    expect_whole();
    if (HasFailure()) return;
  }
  EXPECT_GE(rounds, 3);

  // Started once more and left to finish, indexing reaches the whole library.
  int port = -1;
  auto process = start_velmora(port);
  ASSERT_GT(port, 0);
  const heartbeats keep_alive(port);
  ASSERT_EQ(try_request(port, "POST", "/update_paths", roots_body(false)).status, 200);
  ASSERT_EQ(try_request(port, "GET", "/scan_start").status, 200);
  const auto deadline = clock_type::now() + 20s;
  wait_until(
      [&] {
        return try_request(port, "GET", "/scan_status").body.find("\"is_scanning\":true") ==
               std::string::npos;
      },
      deadline, 20ms);
  ASSERT_EQ(try_request(port, "GET", "/index_start").status, 200);
  wait_until(
      [&] {
        const http_reply status = try_request(port, "GET", "/index_status");
        return status.body.find("\"is_indexing\":false") != std::string::npos &&
               status.body.find("\"done\":true") != std::string::npos;
      },
      deadline, 50ms);
  process->kill_now();
  expect_whole();

  db::connection conn(dir / "Velmora_Data" / "library.db");
  auto unread = conn.prepare("SELECT count(*) FROM files WHERE scanned != 1");
  ASSERT_TRUE(unread.step());
  EXPECT_EQ(unread.column_int64(0), 0) << "files left unread";
  for (int f = 0; f < file_count; ++f) {
    SCOPED_TRACE(f);
    auto rows = conn.prepare(
        "SELECT p.page_num, p.content FROM pages p JOIN files f ON f.id = p.file_id"
        " WHERE f.filename = ? ORDER BY p.page_num");
    rows.bind(1, "doc" + std::to_string(f) + ".pdf");
    int page = 0;
    while (rows.step()) {
      EXPECT_NE(rows.column_text(1).find(page_word(f, page)), std::string::npos);
      ++page;
    }
    EXPECT_EQ(page, pages_per_file);
  }
}

// With watching on, the program scans and reads by itself when it starts. Killed while its own
// scan holds its changes uncommitted, or while its own run writes a batch, and started again, it
// finds the library whole, and its next start's scan and run read the whole library.
TEST_F(kill_test, a_kill_during_a_watch_started_scan_or_run_leaves_the_library_whole) {
  const auto data = dir / "Velmora_Data";
  for (const char* point : {"scan-changes-sent", "batch-rows-sent"}) {
    SCOPED_TRACE(point);
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    testing::write_file(data / "config.json",
                        "{\"root_paths\": " + json::array({library.string()}).dump() +
                            ", \"theme_mode\": 0, \"watch_folders\": true}");
    const auto paused = dir / "paused";
    std::filesystem::remove(paused);
    {
      int port = -1;
      auto process = start_velmora(port, {std::string("VELMORA_PAUSE_AT=") + point,
                                          "VELMORA_PAUSE_SIGNAL=" + paused.string()});
      ASSERT_GT(port, 0);
      const heartbeats keep_alive(port);
      ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(paused); }, 60s, 20ms))
          << "watching never reached " << point;
      process->kill_now();
    }
    expect_whole();
    if (HasFailure()) return;

    int port = -1;
    auto process = start_velmora(port);
    ASSERT_GT(port, 0);
    const heartbeats keep_alive(port);
    std::int64_t unread = -1;
    wait_until(
        [&] {
          db::connection conn(data / "library.db");
          auto count = conn.prepare("SELECT count(*), sum(scanned != 1) FROM files");
          const bool counted = count.step();
          EXPECT_TRUE(counted);
          if (!counted) return true;
          unread = count.column_int64(0) == file_count ? count.column_int64(1) : -1;
          return unread == 0;
        },
        60s, 50ms);
    EXPECT_EQ(unread, 0) << "watching did not read the library after the restart";
    const http_reply found = try_request(port, "GET", "/search?q=" + page_word(3, 7));
    EXPECT_NE(found.body.find("doc3.pdf"), std::string::npos) << found.body;
    process->kill_now();
    expect_whole();
  }
}

}  // namespace
}  // namespace velmora::server

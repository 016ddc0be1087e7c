// The real executable killed in the middle of a reset, and started again on what it left.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "schema/tables.hpp"
#include "server/startup_fixture.hpp"
#include "support/pdf_maker.hpp"
#include "support/test_server.hpp"
#include "support/velmora_process.hpp"
#include "support/wait_until.hpp"

namespace velmora::server {
namespace {

using namespace std::chrono_literals;
using testing::port_of;
using testing::send_request;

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
    return testing::wait_until([&] { return std::filesystem::exists(path); }, timeout, 20ms);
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
    std::vector<std::string> expected;
    for (const auto& f : files) expected.push_back(f.name + ": 1 1");
    int heartbeat_status = 200;
    testing::wait_until(
        [&] {
          if (file_states() == expected) return true;
          heartbeat_status = send_request(port, "GET", "/heartbeat").status;
          return heartbeat_status != 200;
        },
        30s, 50ms);
    ASSERT_EQ(heartbeat_status, 200);
    EXPECT_EQ(file_states(), expected);
    for (const auto& f : files) {
      const auto hits = send_request(port, "GET", "/search?q=" + testing::query_escape(f.text));
      EXPECT_NE(hits.body.find(f.name), std::string::npos) << hits.body;
    }
  }
}

}  // namespace
}  // namespace velmora::server

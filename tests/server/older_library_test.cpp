// The real executable started on a library that an earlier version left: the upgrades that
// start-up runs on their own thread, beside a server that answers at once, and what it does when
// the library is locked or cannot be written.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "indexing/document_reading.hpp"
#include "indexing/page_words.hpp"
#include "schema/tables.hpp"
#include "schema/upgrades.hpp"
#include "server/startup_fixture.hpp"
#include "support/test_server.hpp"
#include "support/velmora_process.hpp"
#include "support/wait_until.hpp"

namespace velmora::server {
namespace {

using namespace std::chrono_literals;
using testing::port_of;
using testing::send_request;
using testing::velmora_process;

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
    std::string now;
    testing::wait_until(
        [&] {
          now = state();
          return now == expected;
        },
        timeout, 20ms);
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
  testing::wait_until(
      [&] {
        if (found("english").find(by_name) != std::string::npos &&
            found("employer").find("english.pdf") != std::string::npos) {
          return true;
        }
        EXPECT_EQ(send_request(port, "GET", "/heartbeat").status, 200);
        return false;
      },
      20s, 50ms);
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
  testing::wait_until([&] { return !process->output().empty(); }, 10s, 20ms);
  EXPECT_EQ(process->output(), "Stored Text Upgrade Error: attempt to write a readonly database\n");
  EXPECT_EQ(send_request(port, "GET", "/get_init").status, 200);
  EXPECT_EQ(state(), "0 1 1");
}

}  // namespace
}  // namespace velmora::server

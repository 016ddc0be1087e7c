/*
 * Checks how GET /browse turns the outcome of a folder picker program into a JSON answer. A shell
 * script usually takes the picker's place: what it prints becomes the path, and a failed or empty
 * run becomes a cancel. The tests of simultaneous requests use files in the work folder as signals
 * between scripts and test, so their order does not rest on timing alone.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "json_form/json_form.hpp"
#include "support/test_server.hpp"
#include "support/wait_until.hpp"

namespace velmora::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class picker_routes_test : public ::testing::Test {
 protected:
  // Points "/browse" at a shell script standing in for the folder picker.
  void use_fake_picker(const std::string& body) {
    const fs::path picker = work.path() / "fake-picker";
    testing::write_file(picker, "#!/bin/sh\n" + body + "\n");
    fs::permissions(picker, fs::perms::owner_all);
    server.context().folder_picker = picker;
  }

  // Blocks until the picker ends, so tests that need to act meanwhile call it on another thread. A
  // body that is not JSON parses to a discarded value and fails the comparison instead of
  // throwing.
  json browse() {
    const auto reply = testing::send_request(server.port(), "GET", "/browse");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body, nullptr, false);
  }

  // Shell text that waits, at most 10 s, until a file appears in the work folder.
  std::string wait_for(const std::string& name) {
    // 400 rounds of 0.025 s make the 10 s. Giving up exits with 1, which /browse answers as a
    // cancel, so a signal that never comes fails the test instead of hanging it.
    return "i=0; while [ ! -e '" + work.path().string() + "/" + name +
           "' ]; do i=$((i+1)); [ $i -gt 400 ] && exit 1; sleep 0.025; done";
  }

  // Declared before the server and so destroyed after it: the folder with the script outlasts the
  // server that runs it.
  testing::temp_dir work;
  testing::test_server server;
};

TEST_F(picker_routes_test, the_answer_carries_the_chosen_folder_or_a_cancel) {
  const std::string hebrew = "\xD7\xA1\xD7\xA4\xD7\xA8\xD7\x99\xD7\x9D";
  struct case_t {
    const char* name;
    std::string script;
    json expected;
  };
  // printf '%s' prints the backslashes as they are, and the answer has them as forward slashes.
  // \377 is the byte 0xFF, which UTF-8 never contains. In the last row the exit status outweighs
  // the path already printed.
  const std::vector<case_t> cases = {
      {"backslashes",
       "printf '%s' 'C:\\Users\\u\\" + hebrew + "\\'",
       {{"status", "ok"}, {"path", "C:/Users/u/" + hebrew + "/"}}},
      {"trimmed", "printf ' %s\\n' '/home/u/a b'", {{"status", "ok"}, {"path", "/home/u/a b"}}},
      {"cancel", "exit 0", {{"status", "cancel"}}},
      {"whitespace only", "printf ' \\n'", {{"status", "cancel"}}},
      {"invalid UTF-8", "printf '/srv/\\377'", {{"status", "cancel"}}},
      {"exit 1 after a path", "printf /srv/x; exit 1", {{"status", "cancel"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_fake_picker(c.script);
    EXPECT_EQ(browse(), c.expected);
  }
}

TEST_F(picker_routes_test, a_picker_that_cannot_be_started_is_a_cancel) {
  server.context().folder_picker = work.path() / "missing-picker";
  EXPECT_EQ(browse(), (json{{"status", "cancel"}}));
}

// Start-up leaves the picker unnamed: the one beside the executable runs, and without a desktop
// it ends at once, which answers a cancel.
TEST_F(picker_routes_test, without_a_desktop_the_picker_beside_the_executable_cancels_at_once) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(browse(), (json{{"status", "cancel"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(picker_routes_test, a_heartbeat_is_answered_while_browse_waits) {
  use_fake_picker("touch '" + (work / "started").string() + "'\n" + wait_for("release") +
                  "\nprintf /srv/chosen");
  auto browsing = std::async(std::launch::async, [&] { return browse(); });
  // Once the file exists the script is running, so the heartbeat below is sent while /browse is
  // truly waiting.
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(work / "started"); }, 10s));

  const auto reply = testing::send_request(server.port(), "GET", "/heartbeat");
  EXPECT_EQ(reply.status, 200);
  // A wait of zero only asks for the state: timeout means that browse() has not returned yet.
  EXPECT_EQ(browsing.wait_for(0s), std::future_status::timeout) << "browse did not wait";

  testing::write_file(work / "release", "");
  EXPECT_EQ(browsing.get(), (json{{"status", "ok"}, {"path", "/srv/chosen"}}));
}

// Each picker takes a slot and proceeds only once both have started, so two dialogs are open at
// once, and each request gets its own dialog's choice.
TEST_F(picker_routes_test, two_requests_open_two_dialogs_and_get_their_own_choices) {
  const std::string dir = work.path().string();
  // mkdir succeeds for just one of the two scripts, which settles who is "one" without a race.
  // Were the requests served in turn, the first script would wait in vain for the other's file and
  // end as a cancel.
  use_fake_picker("if mkdir '" + dir +
                  "/slot-one' 2>/dev/null; then me=one; else me=two; fi\n"
                  "touch \"" +
                  dir + "/$me.started\"\n" + wait_for("one.started") + "\n" +
                  wait_for("two.started") + "\nprintf '%s' \"/srv/$me\"");
  auto first = std::async(std::launch::async, [&] { return browse(); });
  auto second = std::async(std::launch::async, [&] { return browse(); });
  // Which request gets which slot is open, so the paths are compared as a set. A cancel would show
  // as "", and the same choice given twice would leave a single element.
  const std::set<std::string> paths = {first.get().value("path", ""),
                                       second.get().value("path", "")};
  EXPECT_EQ(paths, (std::set<std::string>{"/srv/one", "/srv/two"}));
}

}  // namespace
}  // namespace velmora::server

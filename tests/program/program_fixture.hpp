#pragma once
// What the tests of the real program share: the program under test and how it sees the machine,
// its process, and the fixture that starts it with a stand-in browser and asks its routes.
//
// Without VELMORA_WINDOWS_BUILD the program is velmora from the build folder; with it, velmora.exe
// of that Windows build folder under wine, started through its start_with.exe (wine sets APPDATA
// itself) with its fake_browser.exe as the browser, in the wine prefix there
// (scripts/windows/wine-prefix makes it). The program then sees the test's folders through drive
// Z:, as a Windows user sees folders on a drive.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json_form/json_form.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/velmora_process.hpp"

namespace velmora::program_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using testing::query_escape;
using testing::read_file;
using testing::send_request;
using testing::temp_dir;
using testing::write_file;

// The value of an environment variable, "" when it is unset.
std::string variable(const char* name);

// "סְפָרִים" without points, "שלום" and "נתונים": the names of a Hebrew user's folders and files.
inline const std::string books = "\xd7\xa1\xd7\xa4\xd7\xa8\xd7\x99\xd7\x9d";
inline const std::string shalom = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";
inline const std::string data_name = "\xd7\xa0\xd7\xaa\xd7\x95\xd7\xa0\xd7\x99\xd7\x9d";
// "𝔘 📚": characters beyond U+FFFF, which Windows spells with two UTF-16 units each.
inline const std::string beyond = "\xf0\x9d\x94\x98 \xf0\x9f\x93\x9a";

// The program under test and how it sees the machine.
struct program_kind {
  fs::path windows_build = variable("VELMORA_WINDOWS_BUILD");
  fs::path program = windows() ? windows_build / "velmora.exe" : testing::build_dir() / "velmora";

  bool windows() const { return !windows_build.empty(); }

  // The name under which the program reaches a folder of this machine.
  std::string system_name(const fs::path& path) const;
  // The library path of a file or folder of this machine (its root written in system form).
  std::string library_path(const fs::path& path) const;
};

const program_kind& kind();

// The environment of wine, running programs of the Windows build in the prefix `wine_prefix`
// of its folder, with `host`'s entries (such as DISPLAY) added.
std::vector<std::string> wine_environment(const std::vector<std::string>& host,
                                          const std::string& wine_prefix);

// One test at a time in the wine prefix for programs with a display, whose windows share one
// desktop: held while the object lives (tests may run at once).
class display_prefix_turn {
 public:
  display_prefix_turn();
  ~display_prefix_turn();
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
  static std::vector<std::string> command(const std::vector<std::string>& settings);
  static std::vector<std::string> environment(const std::vector<std::string>& settings,
                                              const std::vector<std::string>& host,
                                              const std::string& wine_prefix);
};

class program_test : public ::testing::Test {
 protected:
  void SetUp() override;

  // Starts the program with APPDATA at `appdata` (unset when empty), the stand-in browser alone
  // on the search path and the variables of `more` ("NAME=VALUE" each), and waits for the
  // browser's launch: the port comes from it.
  std::unique_ptr<program_process> start(const fs::path& appdata,
                                         const std::vector<std::string>& more = {});

  // The recorded argument list, once the stand-in browser has run.
  std::vector<std::string> launched(std::chrono::milliseconds timeout) const;

  static int port_of(const std::vector<std::string>& arguments) {
    return testing::port_of(arguments);
  }

  testing::http_reply get(const std::string& target) const {
    return send_request(port, "GET", target);
  }
  json get_json(const std::string& target) const;
  json post_json(const std::string& target, const json& body) const;
  // Polls a status route until its `busy` member is false; heartbeats go with it.
  void wait_until_idle(const std::string& route, const char* busy) const;

  temp_dir dir;
  fs::path bin = dir / "bin";
  fs::path record = dir / "launched";
  std::vector<std::string> host;  // for the process the test starts
  // Under wine: the prefix, in the Windows build folder. Programs with a display have one of
  // their own: wine's processes in one prefix share one desktop, with a display or without.
  std::string prefix = "wine-prefix";
  int port = -1;
};

}  // namespace velmora::program_tests

#include "program/program_fixture.hpp"

#include <algorithm>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/wait_until.hpp"

extern char** environ;

namespace velmora::program_tests {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  // getenv returns null for an unset name, and a std::string must not be built from null.
  return value != nullptr ? value : "";
}

// The path must be absolute: /tmp/a becomes Z:\tmp\a, while a relative one would give a drive
// without a root.
std::string program_kind::system_name(const fs::path& path) const {
  if (!windows()) return path.string();
  std::string name = "Z:" + path.string();
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// Keeps forward slashes, unlike system_name: /tmp/a becomes Z:/tmp/a, the spelling the tests
// expect in the routes' replies.
std::string program_kind::library_path(const fs::path& path) const {
  if (!windows()) return path.string();
  return "Z:" + path.generic_string();
}

const program_kind& kind() {
  // Built at the first call and kept, so a later change of the environment has no effect.
  static const program_kind k;
  return k;
}

std::vector<std::string> wine_environment(const std::vector<std::string>& host,
                                          const std::string& wine_prefix) {
  // Wine reads the arguments in the locale's character set: UTF-8 for the Hebrew names.
  std::vector<std::string> env = {"WINEPREFIX=" + (kind().windows_build / wine_prefix).string(),
                                  "WINEDEBUG=-all",
                                  "WINEDLLOVERRIDES=mscoree,mshtml=", "LANG=C.UTF-8"};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The '=' belongs to the comparison: PATHEXT=... must not pass for PATH.
    if (entry.starts_with("HOME=") || entry.starts_with("PATH=") || entry.starts_with("USER=")) {
      env.push_back(entry);
    }
  }
  env.insert(env.end(), host.begin(), host.end());
  return env;
}

display_prefix_turn::display_prefix_turn()
    : fd_(::open((kind().windows_build / "wine-prefix-display.turn").c_str(),
                 O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
  // Waits without a time limit. The lock belongs to this open file, so it also holds off another
  // turn in the same process.
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

display_prefix_turn::~display_prefix_turn() {
  // Closing the descriptor drops the lock; the file itself stays for the next turn.
  if (fd_ >= 0) ::close(fd_);
}

// Under wine the settings travel as arguments of the starter. PATH=/tmp/bin alone gives: wine, the
// starter, PATH=Z:\tmp\bin, -APPDATA, --, the program.
std::vector<std::string> program_process::command(const std::vector<std::string>& settings) {
  const program_kind& k = kind();
  if (!k.windows()) return {k.program.string()};
  std::vector<std::string> argv = {"wine", k.system_name(k.windows_build / "start_with.exe")};
  for (const std::string& s : settings) {
    const auto equals = s.find('=');
    // Folders in the Windows form; an empty value stays empty.
    const std::string name = s.substr(0, equals);
    const std::string value = s.substr(equals + 1);
    // The whole value is converted as one path, so PATH may name only a single folder here.
    const bool folder = name == "APPDATA" || name == "PATH";
    argv.push_back(name + "=" + (folder && !value.empty() ? k.system_name(value) : value));
  }
  for (const char* name : {"APPDATA", "PATH"}) {
    const bool given = std::any_of(settings.begin(), settings.end(), [&](const auto& s) {
      // An entry with an empty value, such as APPDATA=, still counts as given.
      return s.starts_with(std::string(name) + "=");
    });
    if (!given) argv.push_back(std::string("-") + name);
  }
  argv.push_back("--");
  argv.push_back(k.system_name(k.program));
  return argv;
}

std::vector<std::string> program_process::environment(const std::vector<std::string>& settings,
                                                      const std::vector<std::string>& host,
                                                      const std::string& wine_prefix) {
  // The settings are left out here because command() has already put them on the command line.
  if (kind().windows()) return wine_environment(host, wine_prefix);
  std::vector<std::string> env = settings;
  env.insert(env.end(), host.begin(), host.end());
  return env;
}

void program_test::SetUp() {
  fs::create_directories(bin);
  if (kind().windows()) {
    fs::copy_file(kind().windows_build / "fake_browser.exe", bin / "msedge.exe");
  } else {
    // Records its argument list, $0 first, one per line, as the Windows stand-in does.
    const fs::path script = bin / "google-chrome";
    // Written under another name and then moved, so that a test polling for the record never reads
    // half a list. mv needs its full path, as PATH may hold nothing but bin.
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() +
                           ".tmp' && /bin/mv '" + record.string() + ".tmp' '" + record.string() +
                           "'\n");
    fs::permissions(script, fs::perms::owner_all);
  }
}

std::unique_ptr<program_process> program_test::start(const fs::path& appdata,
                                                     const std::vector<std::string>& more) {
  // A record left by an earlier start would satisfy launched() at once and give the old port.
  fs::remove(record);
  std::vector<std::string> settings = {"PATH=" + bin.string()};
  if (!appdata.empty()) settings.push_back("APPDATA=" + appdata.string());
  settings.insert(settings.end(), more.begin(), more.end());
  auto process =
      std::make_unique<program_process>(settings, dir.path(), dir / "stdout.txt", host, prefix);
  // This failure does not stop the test, so callers assert that port is positive before they go
  // on.
  EXPECT_TRUE(process->started());
  port = port_of(launched(60s));
  return process;
}

std::vector<std::string> program_test::launched(std::chrono::milliseconds timeout) const {
  testing::wait_until([&] { return fs::exists(record); }, timeout, 20ms);
  // The file is looked for again, so a timeout gives an empty list, not a failed read.
  return fs::exists(record) ? testing::lines_of(read_file(record)) : std::vector<std::string>{};
}

json program_test::get_json(const std::string& target) const {
  const auto reply = get(target);
  EXPECT_EQ(reply.status, 200) << target;
  // A body that is not JSON gives a discarded value here instead of an exception.
  return json::parse(reply.body, nullptr, false);
}

json program_test::post_json(const std::string& target, const json& body) const {
  const auto reply =
      send_request(port, "POST", target, {{"Content-Type", "application/json"}}, body.dump());
  EXPECT_EQ(reply.status, 200) << target;
  return json::parse(reply.body, nullptr, false);
}

void program_test::wait_until_idle(const std::string& route, const char* busy) const {
  const bool idle = testing::wait_until(
      [&] {
        get("/heartbeat");
        const json status = get_json(route);
        // A reply without the member counts as busy, so a malformed status cannot pass for the end
        // of the work.
        return status.is_object() && status.value(busy, true) == false;
      },
      120s, 50ms);
  if (!idle) ADD_FAILURE() << route << " never ended";
}

}  // namespace velmora::program_tests

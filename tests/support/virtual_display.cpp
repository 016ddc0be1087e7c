/*
 * Starts a private Xvfb server and drives its windows by running xdotool through the shell. The
 * constructor gives the server one end of a pipe and reads the display number back from the other.
 * That number becomes the name that later xdotool calls put in DISPLAY, and an empty name means
 * not ready. The process id is kept so that the server can be ended and reaped.
 */
#include "support/virtual_display.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/wait_until.hpp"

extern char** environ;

namespace velmora::testing {

virtual_display::virtual_display() {
  const auto xvfb = find_on_search_path("Xvfb");
  if (!xvfb || !find_on_search_path("xdotool")) return;
  // Xvfb picks a free display and writes its number to the descriptor given to it.
  int fds[2];
  if (::pipe(fds) != 0) return;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::string program = xvfb->string();
  std::vector<std::string> args = {program,     "-displayfd", std::to_string(fds[1]),
                                   "-screen",   "0",          "1024x768x24",
                                   "-nolisten", "tcp"};
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must stay unchanged until the spawn has
  // returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A failed spawn may leave the id unspecified; zero skips the read below and keeps `stop()` from
  // signalling a process that isn't ours.
  if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  ::close(fds[1]);
  std::string number;
  pollfd wait{fds[0], POLLIN, 0};
  char c = 0;
  // Each byte may take up to ten seconds. With the parent's write end closed, a server that exits
  // early gives end of file instead of a full wait. "99\n" yields the name ":99".
  while (pid_ > 0 && ::poll(&wait, 1, 10'000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
    number += c;
  }
  ::close(fds[0]);
  if (!number.empty()) name_ = ":" + number;
}

void virtual_display::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Makes a second call harmless, as when the destructor follows an explicit `stop()`.
  pid_ = 0;
}

std::string virtual_display::xdotool(const std::string& arguments) const {
  std::string out;
  // The shell parses `arguments`, so quoting is the caller's task and a pipe such as the one in
  // `wait_for_window` works.
  FILE* pipe =
      ::popen(("DISPLAY=" + name_ + " xdotool " + arguments + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

std::optional<std::string> virtual_display::wait_for_window(
    const std::string& search, std::chrono::milliseconds timeout) const {
  std::string window;
  const bool shown = wait_until(
      [&] {
        window = xdotool("search --onlyvisible " + search + " | head -n 1");
        while (!window.empty() && (window.back() == '\n' || window.back() == ' '))
          window.pop_back();
        return !window.empty();
      },
      timeout, std::chrono::milliseconds(100));
  if (!shown) return std::nullopt;
  return window;
}

std::optional<std::filesystem::path> find_on_search_path(const std::string& name) {
  const char* search_path = std::getenv("PATH");
  if (search_path == nullptr) return std::nullopt;
  std::string_view rest = search_path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // Without this break the last entry would repeat forever: npos + 1 wraps to 0 and removes
    // nothing.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace velmora::testing

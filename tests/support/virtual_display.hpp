#pragma once
// A virtual X server (Xvfb) for one test, and xdotool to work the windows shown on it: how the
// tests drive the real folder dialogs.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace velmora::testing {

class virtual_display {
 public:
  // Starts Xvfb on a free display; `ready()` tells whether it runs.
  virtual_display();
  ~virtual_display() { stop(); }
  virtual_display(const virtual_display&) = delete;
  virtual_display& operator=(const virtual_display&) = delete;

  bool ready() const { return !name_.empty(); }
  // Ends the X server, and with it every window still shown on it.
  void stop();
  // ":N", for DISPLAY.
  const std::string& name() const { return name_; }

  // The first visible window whose title or class matches `search` ("--name TITLE",
  // "--classname CLASS"), once one shows within `timeout`; nothing otherwise.
  std::optional<std::string> wait_for_window(const std::string& search,
                                             std::chrono::milliseconds timeout) const;
  // Runs "xdotool ARGUMENTS" on this display and returns its standard output.
  std::string xdotool(const std::string& arguments) const;

 private:
  pid_t pid_ = 0;
  std::string name_;
};

// The full path of a program on the search path, or nothing.
std::optional<std::filesystem::path> find_on_search_path(const std::string& name);

}  // namespace velmora::testing

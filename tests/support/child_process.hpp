#pragma once
// A program that a test starts with a chosen environment and working directory: its standard
// input reads nothing, its standard output goes to a file and its standard error to the same
// name with ".err" added. Killed when the test is done with it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velmora::testing {

class child_process {
 public:
  using clock_type = std::chrono::steady_clock;

  // `argv[0]` is the program: a path, or a name looked up on this process's search path.
  // `environment` holds "NAME=VALUE" entries and is the whole of the child's environment.
  child_process(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                const std::filesystem::path& working_dir, const std::filesystem::path& output);
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  clock_type::time_point start_time() const { return started_; }

  // The exit status once the process has ended within `timeout`, or nothing while it runs.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  clock_type::time_point end_time() const { return ended_; }
  // Ends it at once with SIGKILL, as a crash or a power cut would, and waits for its end.
  void kill_now();

  std::string output() const;
  std::string errors() const;

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
  clock_type::time_point started_;
  clock_type::time_point ended_;
  std::optional<int> exit_status_;
};

}  // namespace velmora::testing

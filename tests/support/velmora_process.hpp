#pragma once
// The velmora executable as tests run it: started with an environment and a working folder of
// their choice, with fake programs on PATH (a browser that tells the port), and killed when the
// test is done with it.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

// The folder of the built executables: $VELMORA_BUILD_DIR, or the working folder.
std::filesystem::path build_dir();

// The velmora executable, started with a chosen environment and working directory; its standard
// output goes to a file, its standard error to the same name with ".err" added.
class velmora_process : public child_process {
 public:
  velmora_process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment,
                  const std::filesystem::path& working_dir, const std::filesystem::path& output);
};

// A folder of fake programs for PATH: each records its argument list, $0 first, one per line.
class fake_programs {
 public:
  explicit fake_programs(const temp_dir& dir);
  // A program that records its arguments and ends with `exit_status`.
  void add(const std::string& name, int exit_status = 0);
  const std::filesystem::path& folder() const { return bin_; }

  // The recorded argument list, once a fake program has run (waits up to `timeout`).
  std::vector<std::string> launched(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool anything_launched() const { return std::filesystem::exists(record_); }
  // Forgets the last launch, before the program is started again.
  void forget() const;

 private:
  std::filesystem::path bin_;
  std::filesystem::path record_;
};

// The port from a recorded "--app=http://127.0.0.1:PORT" argument, or -1.
int port_of(const std::vector<std::string>& arguments);

}  // namespace velmora::testing

#pragma once
// What the tests of the real executable share: the fixture that starts it with stand-in
// programs on its search path and a data folder of the test's own.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/velmora_process.hpp"

namespace velmora::server {

class startup_test : public ::testing::Test {
 protected:
  // Starts `program` (the build's velmora unless named) with exactly `environment`, in
  // `working_dir`, its standard output going to a file of the test's folder.
  std::unique_ptr<testing::velmora_process> start(
      const std::vector<std::string>& environment, const std::filesystem::path& working_dir,
      const std::vector<std::string>& arguments = {},
      const std::filesystem::path& program = testing::build_dir() / "velmora") {
    auto process = std::make_unique<testing::velmora_process>(program, arguments, environment,
                                                              working_dir, dir / "stdout.txt");
    EXPECT_TRUE(process->started());
    return process;
  }
  // The search path that finds the stand-in programs of `fakes`, and nothing else.
  std::string path_variable() const { return "PATH=" + fakes.folder().string(); }

  testing::temp_dir dir;
  testing::fake_programs fakes{dir};
};

}  // namespace velmora::server

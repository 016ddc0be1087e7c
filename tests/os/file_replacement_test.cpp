// Files replaced as a whole, and the temporary files that writers killed while they wrote left.

#include "os/file_replacement.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace velmora::os {
namespace {

TEST(file_replacement, replaces_a_file_as_a_whole) {
  testing::temp_dir dir;
  const auto target = dir / "config.json";
  testing::write_file(target, "old");
  replace_file(target, "{\"new\": 1}", dir.path());
  EXPECT_EQ(testing::read_file(target), "{\"new\": 1}");
  // The last argument is the folder for the temporary file. When it does not exist the call
  // throws, and the target must keep its earlier content.
  EXPECT_THROW(replace_file(target, "x", dir / "missing"), std::runtime_error);
  EXPECT_EQ(testing::read_file(target), "{\"new\": 1}");
  // The target alone makes one entry; a temporary file left by either call would make a second.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

// The id of a process that has ended.
pid_t ended_process() {
  const pid_t child = ::fork();
  // _exit ends the child at once, without running the exit handlers it shares with the test
  // program. The waitpid below then reaps it, since an ended child that nobody has waited for
  // still holds its process id.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(file_replacement, temporary_files_left_by_ended_writers_are_removed) {
  testing::temp_dir dir;
  const std::string ended = std::to_string(ended_process());
  // The parent is a process that is surely another one and normally still running, so its files
  // must stay.
  const std::string running = std::to_string(::getppid());
  struct test_case {
    std::string name;
    bool removed;
  };
  // A name counts only if it has the leading dot, a listed file name, a known marker, a process id
  // and a number, with nothing after them. A ".gz" after the listed name is accepted. Files with
  // this process's own id go as well, so the removal belongs before this process starts writing.
  const std::vector<test_case> cases = {
      {".config.json.velmora-partial-" + ended + "-0", true},
      {".tree.json.velmora-partial-" + ended + "-17", true},
      {".tree.json.gz.velmora-partial-" + ended + "-2", true},
      {".config.json.velmora-partial-" + std::to_string(::getpid()) + "-0", true},
      {".config.json.tmp." + ended + ".3", true},
      {".tree.json.tmp." + ended + ".0", true},
      {".config.json.velmora-partial-" + running + "-0", false},
      {".config.json.tmp." + running + ".0", false},
      {".other.json.tmp." + ended + ".0", false},
      {"config.json", false},
      {".config.json.tmp", false},
      {".velmora-partial-" + ended + "-0", false},
      {".config.json.velmora-partial-" + ended, false},
      {".config.json.velmora-partial-" + ended + "-0.bak", false},
      {"config.json.velmora-partial-" + ended + "-0", false},
      {".config.json.velmora-partial-x-0", false},
  };
  for (const auto& c : cases) testing::write_file(dir / c.name, "partial");
  // The name fits a leftover of an ended writer, but it is a folder: it must stay and must not be
  // counted.
  std::filesystem::create_directory(dir / (".tree.json.velmora-partial-" + ended + "-9"));
  EXPECT_EQ(remove_leftover_temporaries(dir.path(), {"config.json", "tree.json"}),
            static_cast<std::size_t>(std::count_if(cases.begin(), cases.end(),
                                                   [](const auto& c) { return c.removed; })));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / (".tree.json.velmora-partial-" + ended + "-9")));
  // A folder that does not exist gives 0 and no error.
  EXPECT_EQ(remove_leftover_temporaries(dir / "missing", {}), 0u);
}

}  // namespace
}  // namespace velmora::os

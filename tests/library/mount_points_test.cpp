// The mount points of the system's table of file systems, and whether something is mounted there.

#include "library/mount_points.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace velmora::library {
namespace {

namespace fs = std::filesystem;
using points = std::vector<std::string>;

// Blanks or tabs part the fields, and \040 is the octal escape of a blank. A line is left out when
// its second field does not begin with a slash, and also when its type is swap, as with "/swapfile
// /swap swap sw". In "/mnt/a\04" the escape lacks a digit, so the backslash stays and normalising
// turns it into a slash.
TEST(mount_points, are_the_second_fields_of_the_table) {
  const struct {
    const char* name;
    std::string table;
    points expected;
  } cases[] = {
      {"plain lines, tabs and blanks",
       "UUID=1 / ext4 defaults 0 1\n/dev/sdb1\t/mnt/books  vfat nofail 0 0\n",
       {"/", "/mnt/books"}},
      {"comments and blank lines", "# /dev/sdc /mnt/old ext4\n\n   \n  # indented\n", {}},
      {"escaped spaces and a trailing separator",
       "//nas/share /mnt/My\\040Books/ cifs nofail 0 0",
       {"/mnt/My Books"}},
      {"swap, none and relative fields left out",
       "/dev/sda2 none swap sw 0 0\n/swapfile /swap swap sw\nproc proc proc defaults\n",
       {}},
      {"a line of one field", "/dev/sdd\n", {}},
      {"an escape cut short is kept, normalised as roots are", "/dev/x /mnt/a\\04", {"/mnt/a/04"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mount_points_of(c.table), c.expected);
  }
}

#ifndef _WIN32
TEST(mount_points, a_listed_folder_on_its_parents_file_system_has_nothing_mounted) {
  testing::temp_dir dir;
  const fs::path folder = dir / "mnt";
  fs::create_directories(folder);
  const std::string root = folder.string();
  // The answer is true only for a folder that is listed, exists and has nothing mounted on it; the
  // next lines take away one condition at a time.
  EXPECT_TRUE(unmounted_mount_point(root, {root}));
  EXPECT_FALSE(unmounted_mount_point(root, {}));
  EXPECT_FALSE(unmounted_mount_point(root, {"/elsewhere"}));
  EXPECT_FALSE(unmounted_mount_point((dir / "missing").string(), {(dir / "missing").string()}));
  // The parent of "/" is "/" itself, so comparing the two cannot reveal a mount, yet the answer
  // must be false.
  EXPECT_FALSE(unmounted_mount_point("/", {"/"}));
  // /proc is a file system of its own wherever Linux runs.
  EXPECT_FALSE(unmounted_mount_point("/proc", {"/proc"}));
}
#endif

}  // namespace
}  // namespace velmora::library

/*
 * Checks that held_from_reading is true for an existing file whose permissions refuse reading, and
 * false for a readable file, a missing path and a folder.
 */
#include "os/file_access.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/permissions.hpp"
#include "support/temp_dir.hpp"

namespace velmora::os {
namespace {

namespace fs = std::filesystem;

TEST(file_access, only_a_file_held_from_reading_may_open_later) {
  testing::temp_dir dir;
  testing::write_file(dir / "open.pdf", "%PDF-1.4\n");
  testing::write_file(dir / "refused.pdf", "%PDF-1.4\n");
  fs::permissions(dir / "refused.pdf", fs::perms::none);
  fs::create_directories(dir / "folder");
  const testing::permissions_held held;
  // Root may read a file whatever its permission bits say, so the refused case means something
  // only while the permissions really bind this process.
  ASSERT_TRUE(held.active());
  const struct {
    const char* name;
    fs::path path;
    bool held;
  } cases[] = {
      {"a file that reads", dir / "open.pdf", false},
      {"a file whose permissions refuse reading", dir / "refused.pdf", true},
      {"no file at all", dir / "missing.pdf", false},
      {"a folder", dir / "folder", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(held_from_reading(c.path), c.held);
  }
  fs::permissions(dir / "refused.pdf", fs::perms::owner_all);
}

}  // namespace
}  // namespace velmora::os

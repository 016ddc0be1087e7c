// Which browser is started: the names in their order, looked up on the search path.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "server/browser_launcher.hpp"
#include "support/temp_dir.hpp"

namespace velmora::server {
namespace {

using testing::temp_dir;
using testing::write_file;

// The lookup goes by the permission bits, so owner_read leaves a file that exists under the right
// name but cannot be executed.
void make_program(const std::filesystem::path& file, bool executable = true) {
  write_file(file, "#!/bin/sh\n");
  std::filesystem::permissions(
      file, executable ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_read);
}

TEST(browser_launcher, the_page_url_has_no_path) {
  EXPECT_EQ(page_url(5000), "http://127.0.0.1:5000");
  EXPECT_EQ(page_url(51234), "http://127.0.0.1:51234");
}

TEST(browser_launcher, finds_executables_in_search_path_order) {
  temp_dir dir;
  make_program(dir / "first" / "chrome");
  make_program(dir / "second" / "chrome");
  make_program(dir / "plain" / "chrome", false);
  std::filesystem::create_directories(dir / "folder" / "chrome");
  const std::string first = (dir / "first").string();
  const std::string second = (dir / "second").string();
  const std::string plain = (dir / "plain").string();
  const std::string folder = (dir / "folder").string();

  EXPECT_EQ(find_executable("chrome", first + ":" + second), dir / "first" / "chrome");
  // Empty entries in the search path are stepped over, and with the two folders swapped the other
  // chrome wins.
  EXPECT_EQ(find_executable("chrome", "::" + second + ":" + first), dir / "second" / "chrome");
  EXPECT_EQ(find_executable("chrome", plain + ":" + folder + ":" + second),
            dir / "second" / "chrome")
      << "a file without execute permission and a folder are passed over";
  EXPECT_FALSE(find_executable("msedge", first + ":" + second).has_value());
  EXPECT_FALSE(find_executable("chrome", "").has_value());
}

TEST(browser_launcher, the_names_are_tried_in_their_order_before_path_order) {
  temp_dir dir;
  make_program(dir / "early" / "google-chrome");
  make_program(dir / "early" / "chrome");
  make_program(dir / "late" / "msedge");
  // Copied into a string at once, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // find_browser takes PATH from the environment, which the whole process shares, so the old value
  // is put back before the result is returned and checked.
  const auto with_path = [&](const std::string& path) {
    ::setenv("PATH", path.c_str(), 1);
    auto found = find_browser();
    ::setenv("PATH", saved.c_str(), 1);
    return found;
  };
  const std::string early = (dir / "early").string();
  const std::string late = (dir / "late").string();
  // msedge wins from the later folder, so a name is looked up through the whole path before the
  // next name is tried. Going folder by folder would give early/chrome here.
  EXPECT_EQ(with_path(early + ":" + late), dir / "late" / "msedge");
  EXPECT_EQ(with_path(early), dir / "early" / "chrome");
  std::filesystem::remove(dir / "early" / "chrome");
  // Only with chrome gone is google-chrome found, so it stands behind chrome in the order of
  // names.
  EXPECT_EQ(with_path(early), dir / "early" / "google-chrome");
  EXPECT_FALSE(with_path((dir / "nowhere").string()).has_value());
}

TEST(browser_launcher, the_child_gets_the_app_mode_arguments) {
  // The program itself comes first, as argv[0] does by convention, and the page's address is part
  // of the --app value, not an argument of its own.
  const std::vector<std::string> expected = {"/opt/b/chrome", "--app=http://127.0.0.1:8123",
                                             "--start-maximized", "--new-window",
                                             "--disable-infobars"};
  EXPECT_EQ(browser_arguments("/opt/b/chrome", "http://127.0.0.1:8123"), expected);
}

}  // namespace
}  // namespace velmora::server

#include "settings/library_folders.hpp"

#include <algorithm>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace velmora::settings {
namespace {

using testing::read_file;
using testing::temp_dir;

TEST(library_folders, the_version_follows_the_list_and_comes_back_with_it) {
  EXPECT_EQ(folders_version(json::parse(R"(["/a"])")), folders_version(json::parse(R"(["/a"])")));
  for (const char* other : {R"([])", R"(["/a", "/a"])", R"(["/A"])", R"("/a")", "null",
                            R"(["/a "])", R"(["/b", "/a"])"}) {
    SCOPED_TRACE(other);
    EXPECT_NE(folders_version(json::parse(R"(["/a"])")), folders_version(json::parse(other)));
  }
}

// Windows that each add their own folder at once, some naming the version they read: every
// change is made on the list as it stands, so that none is lost, and a window told that its
// version is stale makes its change again on the list it was given.
TEST(library_folders, folders_added_at_once_are_all_kept) {
  temp_dir data;
  config_store store(data / "config.json", data.path());
  constexpr int windows = 8;
  std::vector<std::thread> threads;
  for (int w = 0; w < windows; ++w) {
    threads.emplace_back([&, w] {
      const std::string folder = "/folder" + std::to_string(w);
      std::optional<std::string> version;
      if (w % 2 == 0) version = current_folders(store).version;
      for (;;) {
        const folders_change change = add_library_folder(store, folder, version);
        if (change.outcome != folders_outcome::stale) break;
        version = change.folders.version;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> kept;
  for (const json& entry : current_folders(store).paths) kept.push_back(entry.get<std::string>());
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> expected;
  for (int w = 0; w < windows; ++w) expected.push_back("/folder" + std::to_string(w));
  EXPECT_EQ(kept, expected);
  // The file holds what the record holds.
  EXPECT_EQ(json::parse(read_file(data / "config.json")).at("root_paths"),
            current_folders(store).paths);
}

}  // namespace
}  // namespace velmora::settings

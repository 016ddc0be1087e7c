// The text recognition setting: read leniently from the member "ocr" of the settings file,
// written there only once changed, behind the known members, which keep their written form.

#include <gtest/gtest.h>

#include <string>

#include "settings/config_store.hpp"
#include "support/temp_dir.hpp"

namespace velmora::settings {
namespace {

using testing::read_file;
using testing::temp_dir;
using testing::write_file;

const ocr_settings defaults{};

TEST(ocr_settings, off_by_default_with_hebrew_and_english) {
  EXPECT_FALSE(defaults.enabled);
  EXPECT_EQ(defaults.languages, (std::vector<std::string>{"heb", "eng"}));
}

TEST(ocr_settings, read_from_the_file_part_by_part) {
  struct {
    const char* name;
    const char* file;
    ocr_settings expected;
  } cases[] = {
      {"no member", R"({"root_paths": []})", defaults},
      {"both parts", R"({"ocr": {"enabled": true, "languages": ["eng"]}})", {true, {"eng"}}},
      {"only enabled", R"({"ocr": {"enabled": true}})", {true, {"heb", "eng"}}},
      {"not an object", R"({"ocr": true})", defaults},
      {"enabled not a boolean",
       R"({"ocr": {"enabled": 1, "languages": ["eng"]}})",
       {false, {"eng"}}},
      {"languages empty", R"({"ocr": {"enabled": true, "languages": []}})", {true, {"heb", "eng"}}},
      {"languages not texts",
       R"({"ocr": {"enabled": true, "languages": ["eng", 2]}})",
       {true, {"heb", "eng"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir / "config.json", c.file);
    config_store store(dir / "config.json", dir.path());
    store.load_config();
    EXPECT_EQ(store.ocr(), c.expected);
  }
}

TEST(ocr_settings, written_only_once_changed_and_behind_the_other_members) {
  temp_dir dir;
  const auto file = dir / "config.json";
  write_file(file, R"({"theme_mode": 2, "extra": "kept"})");
  config_store store(file, dir.path());
  store.load_config();
  store.set_theme_mode(3);
  // Saves without the setting keep the file's form as it was.
  EXPECT_EQ(read_file(file), R"({"root_paths": [], "theme_mode": 3, "extra": "kept"})");

  store.set_ocr({true, {"heb", "eng"}});
  EXPECT_EQ(read_file(file), R"({"root_paths": [], "theme_mode": 3, "extra": "kept", )"
                             R"("ocr": {"enabled": true, "languages": ["heb", "eng"]}})");
  EXPECT_EQ(store.ocr(), (ocr_settings{true, {"heb", "eng"}}));

  // Changed again, it stays where it stands; a restart reads it back.
  store.set_ocr({false, {"eng"}});
  store.set_root_paths(json::array({"/books"}));
  EXPECT_EQ(read_file(file), R"({"root_paths": ["/books"], "theme_mode": 3, "extra": "kept", )"
                             R"("ocr": {"enabled": false, "languages": ["eng"]}})");
  config_store restarted(file, dir.path());
  restarted.load_config();
  EXPECT_EQ(restarted.ocr(), (ocr_settings{false, {"eng"}}));
  EXPECT_EQ(restarted.known_members().theme_mode, 3);
}

}  // namespace
}  // namespace velmora::settings

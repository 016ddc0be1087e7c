/*
 * Checks how config_store reads config.json, keeps the record in memory and writes it back, by
 * comparing whole file texts and snapshots. The usual path is write_file, load_config, a setter,
 * then read_file: a setter saves by itself, and a file's values count only after load_config. The
 * fixture gives a test its own folder and store; the two tables that load files build a fresh
 * store per row, so that no row inherits another's record. Other tests provoke failing saves and
 * simultaneous setters and look at what is left in the file, the record and the data folder.
 */
#include "settings/config_store.hpp"

#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace velmora::settings {

// GoogleTest finds this by argument-dependent lookup, so it has to stay outside the unnamed
// namespace below; otherwise a failed comparison falls back to a generic print.
void PrintTo(const known_settings& values, std::ostream* out) {
  *out << "{root_paths " << values.root_paths.dump() << ", theme_mode " << values.theme_mode.dump()
       << "}";
}

namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

// Compared as text, so the key order and the spaces after ':' and ',' count.
constexpr const char* defaults_form = R"({"root_paths": [], "theme_mode": 0})";

// Depth 2 gives [[]]. Depth 0 would be an empty text, which the parser refuses with an exception.
json nested_arrays(std::size_t depth) {
  return json::parse(std::string(depth, '[') + std::string(depth, ']'));
}

// The same nesting left unparsed, to be put into a file that the store has to parse itself.
std::string nested_text(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Files left in the data folder besides config.json (temporary files of failed saves).
std::vector<std::string> stray_files(const fs::path& dir) {
  std::vector<std::string> names;
  // The order of a directory's entries is unspecified; callers ask only whether the result is
  // empty.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename() != "config.json") names.push_back(entry.path().filename());
  }
  return names;
}

class config_store_test : public ::testing::Test {
 protected:
  // The order of these members matters: config_file and store are initialised from dir, and
  // destruction in reverse order ends the store before its folder.
  temp_dir dir;
  fs::path config_file = dir / "config.json";
  config_store store{config_file, dir.path()};
};

TEST_F(config_store_test, defaults_without_a_file_and_no_file_until_a_save) {
  store.load_config();
  EXPECT_EQ(store.known_members(), (known_settings{json::array(), 0}));
  EXPECT_FALSE(fs::exists(config_file));
  EXPECT_EQ(json_form::to_written_form(store.snapshot()), defaults_form);

  // An explicit save writes the file even though no value was changed.
  store.save_config();
  EXPECT_EQ(read_file(config_file), defaults_form);
}

// A refused file counts for nothing, not even the members before its fault: in the truncated row
// theme_mode 1 is complete, yet the expected value is the default 0.
TEST_F(config_store_test, loading_takes_objects_and_leaves_defaults_for_everything_else) {
  struct case_t {
    const char* name;
    std::string file;
    std::string expected;  // the record in its written form after loading
  };
  // A repeated key keeps its first place but takes its last value: x is 1, then 3 after y, and
  // comes out as 3 before y. The depth limit counts from a member's own value, not from the object
  // around it, so exactly max_value_depth brackets behind theme_mode are accepted and one more
  // pair drops the whole file.
  const std::vector<case_t> cases = {
      {"only theme_mode", R"({"theme_mode": 3})", R"({"root_paths": [], "theme_mode": 3})"},
      {"unknown keys follow the known ones in file order",
       R"({"zeta": 1, "theme_mode": 2, "alpha": [true], "root_paths": ["/a"]})",
       R"({"root_paths": ["/a"], "theme_mode": 2, "zeta": 1, "alpha": [true]})"},
      {"a repeated key counts with its last value",
       R"({"theme_mode": 1, "x": 1, "theme_mode": 2, "y": 0, "x": 3})",
       R"({"root_paths": [], "theme_mode": 2, "x": 3, "y": 0})"},
      {"values of any type are kept", R"({"root_paths": null, "theme_mode": "dark"})",
       R"({"root_paths": null, "theme_mode": "dark"})"},
      {"free whitespace, escaped and literal non-ASCII",
       "\r\n{ \"root_paths\" :\t[ \"/\\u05d0\", \"/\xD7\x90\" ] }\n",
       R"({"root_paths": ["/\u05d0", "/\u05d0"], "theme_mode": 0})"},
      {"empty object", "{}", defaults_form},
      {"byte-order mark", "\xEF\xBB\xBF{\"theme_mode\": 3}", defaults_form},
      {"string", R"("theme_mode")", defaults_form},
      {"number", "7", defaults_form},
      {"true", "true", defaults_form},
      {"null", "null", defaults_form},
      {"array of pairs", R"([["theme_mode", 5]])", defaults_form},
      {"invalid UTF-8 in a string", "{\"root_paths\": [\"/a\xFF\"], \"theme_mode\": 1}",
       defaults_form},
      {"overlong UTF-8", "{\"root_paths\": [\"/\xC0\xAF\"], \"theme_mode\": 1}", defaults_form},
      {"lone surrogate escape", R"({"theme_mode": "\ud800"})", defaults_form},
      {"empty file", "", defaults_form},
      {"truncated", R"({"theme_mode": 1, "root_paths": ["/a)", defaults_form},
      {"trailing text", R"({"theme_mode": 1} x)", defaults_form},
      {"comment", "{\"theme_mode\": 1} // dark", defaults_form},
      {"number out of range", R"({"theme_mode": 1e400})", defaults_form},
      {"nested at the limit", "{\"theme_mode\": " + nested_text(max_value_depth) + "}",
       R"({"root_paths": [], "theme_mode": )" + nested_text(max_value_depth) + "}"},
      {"nested past the limit", "{\"theme_mode\": " + nested_text(max_value_depth + 1) + "}",
       defaults_form},
      {"nested far past the limit", "{\"x\": " + nested_text(1'000'000) + "}", defaults_form},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir case_dir;
    const fs::path file = case_dir / "config.json";
    write_file(file, c.file);
    config_store case_store(file, case_dir.path());
    case_store.load_config();
    EXPECT_EQ(json_form::to_written_form(case_store.snapshot()), c.expected);
    EXPECT_EQ(read_file(file), c.file) << "loading must leave the file untouched";
  }
}

TEST_F(config_store_test, an_unreadable_file_leaves_the_defaults) {
  // Reading a folder fails for root too, whom file permissions would not stop.
  fs::create_directory(config_file);  // a folder where the file should be
  store.load_config();
  EXPECT_EQ(json_form::to_written_form(store.snapshot()), defaults_form);
}

// A save rewrites the whole file from the record, so window has to be kept there although
// known_members leaves it out. It also moves behind the known members, though it came first in the
// file.
TEST_F(config_store_test, unknown_keys_are_not_reported_and_survive_a_save) {
  write_file(config_file, R"({"window": {"w": 800}, "root_paths": ["/a"], "theme_mode": 1})");
  store.load_config();
  EXPECT_EQ(store.known_members(), (known_settings{json::array({"/a"}), 1}));

  store.set_theme_mode(5);
  EXPECT_EQ(read_file(config_file),
            R"({"root_paths": ["/a"], "theme_mode": 5, "window": {"w": 800}})");
}

// Nothing of the ignored file reached the record, so the save drops extra and writes theme_mode as
// 0, not 3.
TEST_F(config_store_test, an_ignored_file_is_replaced_by_the_next_save) {
  write_file(config_file, "\xEF\xBB\xBF{\"theme_mode\": 3, \"extra\": 1}");
  store.load_config();
  store.set_root_paths(json::array({"/b"}));
  EXPECT_EQ(read_file(config_file), R"({"root_paths": ["/b"], "theme_mode": 0})");
}

TEST_F(config_store_test, a_save_writes_the_exact_form) {
  // The explicit length 10 keeps the zero byte and the z after it; without it the string would end
  // before the zero.
  store.set_root_paths(json::array({
      "/home/u/\xD7\xA1\xD7\xA4\xD7\xA8\xD7\x99\xD7\x9D",  // Hebrew "books"
      "\xF0\x9F\x93\x9A",                                  // U+1F4DA, above U+FFFF
      "say \"hi\"", "C:\\Users\\x", std::string("\x01\b\t\n\f\r\x1F\x7F\0z", 10),
      "caf\xC3\xA9 \xE2\x80\xAF",  // U+00E9 and U+202F
  }));
  // The numbers sit on both sides of the borders between forms: 1e15 is written out in full but
  // 1e16 with an exponent, 0.0001 stays but 0.00001 becomes 1e-05. 18446744073709551615 is the
  // largest unsigned 64-bit integer and stays exact; one more turns into a floating-point number.
  store.set_theme_mode(json::parse(
      "[0.1, 2.0, 1e16, 1e15, 0.0001, 0.00001, -0.0, 56179.236492, 9223372036854775807, "
      "-9223372036854775808, 18446744073709551615, 18446744073709551616, true, false, null, {}, "
      "[]]"));

  // A character above U+FFFF needs two escapes: U+1F4DA less 0x10000 is 0xF4DA, whose upper bits
  // 0x3D give d83d and lower ten bits 0xDA give dcda.
  EXPECT_EQ(read_file(config_file),
            R"({"root_paths": ["/home/u/\u05e1\u05e4\u05e8\u05d9\u05dd", "\ud83d\udcda", )"
            R"("say \"hi\"", "C:\\Users\\x", "\u0001\b\t\n\f\r\u001f\u007f\u0000z", )"
            R"("caf\u00e9 \u202f"], )"
            R"("theme_mode": [0.1, 2.0, 1e+16, 1000000000000000.0, 0.0001, 1e-05, -0.0, )"
            R"(56179.236492, 9223372036854775807, -9223372036854775808, 18446744073709551615, )"
            R"(1.8446744073709552e+19, true, false, null, {}, []]})");
}

TEST_F(config_store_test, non_ascii_roots_come_back_equal_after_a_restart) {
  const json roots = json::array({"/home/\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D/pdf",
                                  "D:\\\xD7\x9E\xD7\xA1\xD7\x9E\xD7\x9B\xD7\x99\xD7\x9D",
                                  "/\xF0\x9F\x93\x9A books \xD7\x90"});
  store.set_root_paths(roots);
  // Each Hebrew letter used here starts with the byte D7 in UTF-8, so a single unescaped one would
  // be found.
  EXPECT_EQ(read_file(config_file).find('\xD7'), std::string::npos) << "the file is ASCII only";

  // A second store on the same path shares no memory with the first, so what it reports can only
  // come from the disk.
  config_store restarted(config_file, dir.path());
  restarted.load_config();
  EXPECT_EQ(restarted.known_members().root_paths, roots);
  EXPECT_EQ(restarted.root_folders(), roots.get<std::vector<std::string>>());
}

// Both writers end with round 199, and the file must show both. A save that put an older record
// over a newer one could leave theme_mode 198 beside "/r/199".
TEST_F(config_store_test, concurrent_changes_leave_one_whole_file_with_both) {
  constexpr int rounds = 200;
  std::thread roots_writer([&] {
    for (int i = 0; i < rounds; ++i) store.set_root_paths(json::array({"/r/" + std::to_string(i)}));
  });
  std::thread theme_writer([&] {
    for (int i = 0; i < rounds; ++i) store.set_theme_mode(i);
  });
  std::thread reader([&] {
    for (int i = 0; i < rounds; ++i) {
      const known_settings values = store.known_members();
      // A failed ASSERT returns from this lambda only, so the thread still ends and can be joined.
      ASSERT_TRUE(values.root_paths.is_array());
      ASSERT_TRUE(values.theme_mode.is_number_integer());
      // No folder before the first change of the roots, one after it; this call may see a later
      // record than values does.
      ASSERT_LE(store.root_folders().size(), 1u);
    }
  });
  // The threads use store and rounds by reference, so all must have ended before the results are
  // read and the test returns.
  roots_writer.join();
  theme_writer.join();
  reader.join();

  const std::string expected = R"({"root_paths": ["/r/199"], "theme_mode": 199})";
  EXPECT_EQ(read_file(config_file), expected);
  EXPECT_EQ(json_form::to_written_form(store.snapshot()), expected);
  EXPECT_TRUE(stray_files(dir.path()).empty());
}

TEST_F(config_store_test, a_failed_save_throws_keeps_the_old_file_and_the_new_value) {
  const std::string old_content = R"({"root_paths": ["/old"], "theme_mode": 1})";
  write_file(config_file, old_content);
  // A data folder that cannot take the temporary file. (Permissions do not stop root.)
  config_store failing(config_file, dir / "missing");
  // Loading works without the data folder, since it needs only config_file; that is where
  // theme_mode 1 below comes from.
  failing.load_config();

  EXPECT_THROW(failing.set_root_paths(json::array({"/new"})), std::runtime_error);
  EXPECT_EQ(read_file(config_file), old_content);
  // A failed save does not roll the record back: memory holds "/new" while the file still holds
  // "/old".
  EXPECT_EQ(failing.known_members(), (known_settings{json::array({"/new"}), 1}));

  if (::geteuid() != 0) {
    // Without write permission no file can be created in the folder, but the old one can still be
    // read.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(store.set_theme_mode(2), std::runtime_error);
    // Given back at once, as the folder's contents cannot be deleted without it. EXPECT_THROW
    // carries on after a failure, so this line is reached either way.
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(read_file(config_file), old_content);
  }
}

TEST_F(config_store_test, a_save_that_cannot_rename_leaves_no_temporary_file) {
  // A file cannot be renamed over a folder, so the save fails only at its last step, with the
  // temporary file already there to be removed.
  fs::create_directory(config_file);
  EXPECT_THROW(store.set_theme_mode(1), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(config_file));
  EXPECT_TRUE(stray_files(dir.path()).empty());
}

// Unlike a failed save, a refused value changes neither the record nor the file, and it is told
// apart by std::invalid_argument.
TEST_F(config_store_test, values_nested_too_deeply_are_refused_without_a_change) {
  store.set_root_paths(json::array({"/a"}));
  const std::string saved = read_file(config_file);

  EXPECT_THROW(store.set_root_paths(nested_arrays(1'000'000)), std::invalid_argument);
  EXPECT_THROW(store.set_theme_mode(nested_arrays(max_value_depth + 1)), std::invalid_argument);
  EXPECT_EQ(read_file(config_file), saved);
  EXPECT_EQ(store.known_members(), (known_settings{json::array({"/a"}), 0}));

  store.set_theme_mode(nested_arrays(max_value_depth));
  EXPECT_EQ(store.known_members().theme_mode, nested_arrays(max_value_depth));
}

// The scan walks only what can be a folder: the texts of an array, in its order.
TEST_F(config_store_test, root_folders_are_the_texts_of_the_root_array) {
  // Texts are neither trimmed, deduplicated nor searched for in nested arrays: of 42, "/lib",
  // false, "", "/lib" the three texts stay, the empty one included.
  const struct {
    const char* name;
    json root_paths;
    std::vector<std::string> folders;
  } cases[] = {
      {"empty array", json::array(), {}},
      {"null", json(nullptr), {}},
      {"text", json("/lib"), {}},
      {"object", json{{"path", "/lib"}}, {}},
      {"entries that are not texts", json::array({1, nullptr, json::array({"/lib"})}), {}},
      {"texts among others", json::array({42, "/lib", false, "", "/lib"}), {"/lib", "", "/lib"}},
      {"texts as written", json::array({"C:\\Books", " /b/ "}), {"C:\\Books", " /b/ "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One store serves all rows, since each call replaces the whole value of the row before.
    store.set_root_paths(c.root_paths);
    EXPECT_EQ(store.root_folders(), c.folders);
    // Only root_folders filters; known_members gives back even a value that is no array.
    EXPECT_EQ(store.known_members().root_paths, c.root_paths) << "reported as stored";
  }
}

// Watching is undecided until the user chooses; once chosen it is a member of its own behind
// the known ones, and a file that never had it keeps its written form.
TEST(config_store_watch, undecided_until_chosen_and_written_behind_the_known_members) {
  const struct {
    const char* name;
    const char* file;
    // Empty means undecided, which is also what a member of the wrong type, such as 1, counts as.
    std::optional<bool> expected;
  } cases[] = {
      {"no member", R"({"root_paths": []})", std::nullopt},
      {"on", R"({"watch_folders": true})", true},
      {"off", R"({"watch_folders": false})", false},
      {"not a boolean", R"({"watch_folders": 1})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir / "config.json", c.file);
    config_store store(dir / "config.json", dir.path());
    store.load_config();
    EXPECT_EQ(store.watch_folders(), c.expected);
  }
  temp_dir dir;
  const auto file = dir / "config.json";
  write_file(file, R"({"theme_mode": 1})");
  config_store store(file, dir.path());
  store.load_config();
  store.set_theme_mode(2);
  EXPECT_EQ(read_file(file), R"({"root_paths": [], "theme_mode": 2})");
  store.set_watch_folders(true);
  EXPECT_EQ(read_file(file), R"({"root_paths": [], "theme_mode": 2, "watch_folders": true})");
  // Off is written as false rather than by removing the member, which would read as undecided
  // again.
  store.set_watch_folders(false);
  EXPECT_EQ(read_file(file), R"({"root_paths": [], "theme_mode": 2, "watch_folders": false})");
  // An empty optional does not equal false, so this also shows that a choice is stored.
  EXPECT_EQ(store.watch_folders(), false);
}

}  // namespace
}  // namespace velmora::settings

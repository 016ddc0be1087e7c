/*
 * Checks that running the folder picker as a separate program turns its standard output into a
 * path, or into no value when the user cancels or something fails. Most tests use small shell
 * scripts as pickers, which fixes the exact bytes, exit status and timing. The last ones start the
 * real picker under a virtual X server: the call blocks until the picker ends, so it runs on a
 * second thread while the test finds the window and sends a key.
 */
#include "settings/folder_picker.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

extern char** environ;

namespace velmora::settings {
namespace {

namespace fs = std::filesystem;

// Writes an executable shell script standing in for the picker.
fs::path write_fake_picker(const fs::path& path, const std::string& body) {
  testing::write_file(path, "#!/bin/sh\n" + body + "\n");
  // Includes the execute permission, without which the script could not be started.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(folder_picker_test, what_the_picker_writes_becomes_the_answer) {
  struct case_t {
    const char* name;
    std::string script;
    std::optional<std::string> expected;
  };
  const std::string hebrew =
      "\xD7\xA1\xD7\xA4\xD7\xA8\xD7\x99\xD7\x9D \xD7\x99\xD7\xA9\xD7\xA0\xD7\x99\xD7\x9D";
  // The octal escapes are bytes printed by the script's own printf. \302\240 and \343\200\200 are
  // the spaces U+00A0 and U+3000, so trimming goes beyond ASCII; \355\240\200 encodes the
  // surrogate U+D800, and \300\257 is a slash in two bytes instead of one. The 300000 letters
  // exceed the default 64 KiB of a Linux pipe: the output has to be read while the picker runs,
  // since waiting for its exit first would block both sides.
  const std::vector<case_t> cases = {
      {"plain path", "printf '%s' '/home/u/Books'", "/home/u/Books"},
      {"backslashes become forward slashes", "printf '%s' 'C:\\Users\\u\\My Docs'",
       "C:/Users/u/My Docs"},
      {"non-ASCII names intact", "printf '%s' '/home/u/" + hebrew + "'", "/home/u/" + hebrew},
      {"whitespace set trimmed at both ends",
       "printf '\\t\\n %s\\302\\240\\343\\200\\200\\r\\n' '/srv/a b'", "/srv/a b"},
      {"trailing slash kept, folder not tested", "printf '%s' '/no/such/folder/'",
       "/no/such/folder/"},
      {"standard error is not part of the answer", "echo noise >&2; printf '%s' /srv/x", "/srv/x"},
      {"nothing written is a cancel", "exit 0", std::nullopt},
      {"whitespace only is a cancel", "printf ' \\t\\n\\342\\200\\250\\302\\205'", std::nullopt},
      {"invalid UTF-8 is a cancel", "printf '/srv/\\377x'", std::nullopt},
      {"encoded surrogate is a cancel", "printf '/srv/\\355\\240\\200'", std::nullopt},
      {"overlong encoding is a cancel", "printf '/srv/\\300\\257'", std::nullopt},
      {"exit 1 after a path is a cancel", "printf '%s' /srv/x; exit 1", std::nullopt},
      {"killed after a path is a cancel", "printf '%s' /srv/x; kill -9 $$", std::nullopt},
      {"output larger than a pipe holds is read whole",
       "printf /; head -c 300000 /dev/zero | tr '\\0' a", "/" + std::string(300000, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::temp_dir dir;
    const auto picker = write_fake_picker(dir / std::string(folder_picker_file_name), c.script);
    EXPECT_EQ(run_folder_picker(picker), c.expected);
  }
}

TEST(folder_picker_test, a_picker_that_cannot_be_started_is_a_cancel) {
  testing::temp_dir dir;
  // The script would print a path if it ran, so an empty result shows that it was not started some
  // other way, such as through a shell.
  testing::write_file(dir / "not-executable", "#!/bin/sh\nprintf /srv/x\n");
  fs::create_directories(dir / "a-folder");
  struct case_t {
    const char* name;
    fs::path picker;
  };
  const std::vector<case_t> cases = {
      {"missing", dir / "missing"},
      {"not executable", dir / "not-executable"},
      {"a folder", dir / "a-folder"},
      {"empty path", fs::path()},
      {"bare name is not looked up on the search path", fs::path("sh")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_folder_picker(c.picker), std::nullopt);
  }
}

TEST(folder_picker_test, the_picker_is_looked_for_beside_the_running_executable) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(folder_picker_beside_executable(), self.parent_path() / "velmora-folder-picker");
}

// Each of two pickers proceeds only once the other has started, so both run at once; the first
// answers while the second still waits, and each call gets its own picker's answer.
TEST(folder_picker_test, two_pickers_at_once_each_answer_their_own_choice) {
  testing::temp_dir dir;
  const std::string d = dir.path().string();
  // The loop gives up after about 400 waits of 0.025 s, some 10 s, and ends the script with status
  // 1. A picker that waits in vain thus becomes a cancel and fails the test instead of hanging it.
  const std::string wait_for = "i=0; while [ ! -e \"" + d +
                               "/$1\" ]; do i=$((i+1)); "
                               "[ $i -gt 400 ] && exit 1; sleep 0.025; done";
  const auto first =
      write_fake_picker(dir / "first", "wait_for() { " + wait_for + "; }\ntouch '" + d +
                                           "/first.started'\n"
                                           "wait_for second.started\nprintf '%s' /srv/first");
  const auto second = write_fake_picker(
      dir / "second", "wait_for() { " + wait_for + "; }\ntouch '" + d +
                          "/second.started'\n"
                          "wait_for first.started\nwait_for release\nprintf '%s' /srv/second");

  // The async policy forces a thread of its own. A deferred call would start the second picker
  // only at get(), and the first would wait for it in vain.
  auto second_answer = std::async(std::launch::async, [&] { return run_folder_picker(second); });
  EXPECT_EQ(run_folder_picker(first), "/srv/first");
  // Written only after the first answer is in hand, so the first call must return while the second
  // picker still runs. If the second process held the writing end of the first one's pipe open,
  // the first read would not end in time.
  testing::write_file(dir / "release", "");
  EXPECT_EQ(second_answer.get(), "/srv/second");
}

// --- The real picker under a virtual X server ---------------------------------------------------

class real_picker_test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.ready()) GTEST_SKIP() << "Xvfb or xdotool is missing";
    // The tests are built beside the program, so the real picker is beside them too.
    picker_ = folder_picker_beside_executable();
    ASSERT_TRUE(fs::exists(picker_)) << picker_;

    // GTK opens in "Recent" by default; make it open in the working folder instead.
    testing::write_file(dir_ / "config" / "glib-2.0" / "settings" / "keyfile",
                        "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
    ::setenv("DISPLAY", display_.name().c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // Set last, so it stays empty when the setup skips or fails earlier; TearDown runs in those
    // cases too and relies on that.
    previous_folder_ = fs::current_path();
  }

  void TearDown() override {
    // Leaves the temporary folder before it is removed, and keeps the change of folder from
    // reaching later tests.
    if (!previous_folder_.empty()) fs::current_path(previous_folder_);
  }

  // Starts the real picker in `folder`, presses `key` once its dialog shows, and returns its
  // answer.
  std::optional<std::string> pick_with_key(const fs::path& folder, const std::string& key) {
    // The picker inherits the working folder and its dialog opens there, so this has to come
    // before the start.
    fs::current_path(folder);
    auto answer = std::async(std::launch::async, [&] { return run_folder_picker(picker_); });
    const auto window =
        display_.wait_for_window("--classname velmora-folder-picker", std::chrono::seconds(20));
    EXPECT_TRUE(window.has_value()) << "the dialog did not show";
    if (window) {
      // The key is sent to the window that has the focus, so the dialog must get it first; --sync
      // waits until it has.
      display_.xdotool("windowfocus --sync " + *window);
      // Give the dialog a moment to list the folder before the key arrives.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      display_.xdotool("key " + key);
    }
    // Without this limit get() would block for as long as the dialog stays open, and so would the
    // future's destructor.
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the picker did not end";
      display_.stop();  // which also ends a picker still showing its dialog
    }
    return answer.get();
  }

  testing::temp_dir dir_;
  testing::virtual_display display_;
  fs::path picker_;
  fs::path previous_folder_;
};

TEST_F(real_picker_test, escape_cancels) {
  EXPECT_EQ(pick_with_key(dir_.path(), "Escape"), std::nullopt);
}

TEST_F(real_picker_test, return_chooses_the_starting_folder_with_its_non_ascii_name_intact) {
  const fs::path folder =
      dir_ / "\xD7\xAA\xD7\x99\xD7\xA7\xD7\x99\xD7\x99\xD7\x94 \xC3\xA9t\xC3\xA9";
  fs::create_directories(folder);
  // Return accepts the folder in which the dialog opened. The comparison is by bytes, so a name
  // converted or normalized on the way would fail.
  EXPECT_EQ(pick_with_key(folder, "Return"), folder.string());
}

}  // namespace
}  // namespace velmora::settings

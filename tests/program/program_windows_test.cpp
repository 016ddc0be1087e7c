// What only the Windows program does, under wine: the browser's install folders, Windows' folder
// dialog, and the message box that gives the address when no browser window could be opened.

#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "program/program_fixture.hpp"
#include "support/heartbeats.hpp"
#include "support/virtual_display.hpp"

namespace velmora::program_tests {
namespace {

// Windows only: with no browser on the search path, the browser's usual install folders.
TEST_F(program_test, without_a_browser_on_the_search_path_its_install_folder_is_tried) {
  if (!kind().windows()) GTEST_SKIP() << "the install folders are Windows ones";
  const fs::path edge =
      kind().windows_build / "wine-prefix" / "drive_c" / "Program Files" / "Microsoft" / "Edge";
  fs::create_directories(edge / "Application");
  fs::copy_file(kind().windows_build / "fake_browser.exe", edge / "Application" / "msedge.exe",
                fs::copy_options::overwrite_existing);
  struct remove_edge {
    fs::path path;
    ~remove_edge() { fs::remove_all(path); }
  } cleanup{edge};
  fs::remove(bin / "msedge.exe");
  record = edge / "launched";
  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  const auto arguments = launched(0ms);
  ASSERT_EQ(arguments.size(), 5u);
  EXPECT_EQ(arguments[0], "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe");
  EXPECT_EQ(get("/heartbeat").status, 200);
}

// Windows only (the Linux dialog has tests of its own): "/browse" shows Windows' folder dialog,
// without a console window, and answers with the folder chosen in it, or a cancel.
TEST_F(program_test, browse_answers_what_the_windows_folder_dialog_chose) {
  if (!kind().windows()) GTEST_SKIP() << "the Windows folder dialog";
  testing::virtual_display display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb or xdotool is missing";
  host = {"DISPLAY=" + display.name()};
  prefix = "wine-prefix-display";
  const display_prefix_turn turn;
  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  // The page's heartbeats, while the dialogs are open.
  const testing::heartbeats beating(port);
  const fs::path chosen = dir / "picked";
  fs::create_directories(chosen);
  // Typed into the dialog's name box: xdotool types ASCII only.
  const std::string typed = kind().system_name(chosen);
  for (const bool choose : {false, true}) {
    SCOPED_TRACE(choose ? "a folder typed and chosen" : "cancelled");
    auto answer = std::async(std::launch::async, [&] { return get("/browse"); });
    const auto window = display.wait_for_window("--name 'Select Folder'", 60s);
    ASSERT_TRUE(window.has_value()) << "the dialog did not show";
    std::this_thread::sleep_for(500ms);  // the dialog lists its folder first
    const std::string geometry = display.xdotool("getwindowgeometry --shell " + *window);
    const auto number = [&](const std::string& name) {
      const auto at = geometry.find(name + "=");
      return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + name.size() + 1));
    };
    // The name box lies along the dialog's lower edge, left of its buttons.
    display.xdotool("mousemove --window " + *window + " " + std::to_string(number("WIDTH") - 250) +
                    " " + std::to_string(number("HEIGHT") - 43) + " click 1");
    if (choose) {
      display.xdotool("type --delay 20 '" + typed + "'");
      display.xdotool("key Return");
    } else {
      display.xdotool("key Escape");
    }
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    const json reply = json::parse(answer.get().body, nullptr, false);
    const json expected = choose ? json{{"status", "ok"}, {"path", kind().library_path(chosen)}}
                                 : json{{"status", "cancel"}};
    EXPECT_EQ(reply, expected);
  }
  EXPECT_EQ(beating.unanswered(), 0);
}

// Windows only (on Linux the line on standard error is all, tested with the start-up): when no
// browser window could be opened, a program without a console says so in a message box that
// gives the address, and then waits for the page as long as on Linux.
TEST_F(program_test, without_a_browser_window_a_message_box_gives_the_address_and_it_waits) {
  if (!kind().windows()) GTEST_SKIP() << "the message box of the Windows program";
  testing::virtual_display display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is missing";
  host = {"DISPLAY=" + display.name()};
  prefix = "wine-prefix-display";
  const display_prefix_turn turn;
  // The stand-in browser ends with a failure, as one that cannot open its window does.
  auto process = start(dir / "roaming", {"VELMORA_FAKE_BROWSER_STATUS=1"});
  ASSERT_GT(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port);

  // The user before the box: reads it and presses its OK.
  testing::child_process reader(
      {"wine", kind().system_name(kind().windows_build / "message_box_reader.exe"), "Velmora",
       "60"},
      wine_environment(host, prefix), dir.path(), dir / "box.txt");
  ASSERT_TRUE(reader.started());
  EXPECT_EQ(reader.wait_for_exit(90s), 0) << "no message box showed, or it did not close";
  const std::string box = reader.output();
  EXPECT_NE(box.find("No browser window could be opened."), std::string::npos) << box;
  // The address on a line of its own.
  const auto at = box.find(url);
  ASSERT_NE(at, std::string::npos) << box;
  EXPECT_TRUE(at > 0 && box[at - 1] == '\n') << box;
  EXPECT_TRUE(box.substr(at + url.size()).starts_with("\n") ||
              box.substr(at + url.size()).starts_with("\r\n"))
      << box;

  // The usual grace period, heartbeat timeout and a watchdog cycle pass: it still waits.
  const auto past_usual_end = process->start_time() + 19s - clock_type::now();
  EXPECT_FALSE(
      process->wait_for_exit(std::chrono::duration_cast<std::chrono::milliseconds>(past_usual_end))
          .has_value())
      << "ended before anyone could come";
  EXPECT_EQ(get("/heartbeat").status, 200);
  // Standard error is a text stream on Windows: its line ends in "\r\n".
  EXPECT_EQ(process->errors(),
            "No browser window could be opened: open " + url + " in a browser\r\n");
}

}  // namespace
}  // namespace velmora::program_tests

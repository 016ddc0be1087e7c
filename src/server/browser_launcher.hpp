#pragma once
// Opens the page in a browser window of its own: a Chromium-family browser in app mode when one
// is found, the system's default browser otherwise.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::server {

// The names looked up on the search path, in this order.
constexpr std::string_view browser_names[] = {"msedge", "chrome", "google-chrome"};
// On Linux, the names that Chromium-family browsers have there, tried after `browser_names` with
// the same app-mode arguments and before the default-browser opener.
constexpr std::string_view linux_browser_names[] = {
    "chromium",       "chromium-browser",      "google-chrome-stable",
    "microsoft-edge", "microsoft-edge-stable", "brave-browser",
    "vivaldi"};

// "http://127.0.0.1:{port}", with no slash after the port.
std::string page_url(int port);

// The first executable called `name` in the folders of `search_path` (PATH's form: ':'-separated,
// ';' on Windows, where each extension of `extensions` (PATHEXT's form) is tried as well). Empty
// entries name no folder and are skipped.
std::optional<std::filesystem::path> find_executable(std::string_view name,
                                                     std::string_view search_path,
                                                     std::string_view extensions = {});

// The browser to start: the first of `browser_names` on PATH; on Windows, when none is found,
// the first of the fixed install paths that exists; on Linux, the first of
// `linux_browser_names` on PATH.
std::optional<std::filesystem::path> find_browser();

// The child's whole argument list: the browser path, then the four app-mode arguments.
std::vector<std::string> browser_arguments(const std::filesystem::path& browser,
                                           std::string_view url);

// The line written on standard error when no window could be opened.
std::string no_window_line(std::string_view url);

// What the Windows program, which has no console, shows in a message box then: the address on
// a line of its own, and how long the program waits for it.
std::string no_window_message(std::string_view url);

// Waits 0.5 s, then starts the browser on the page (not waited for), or hands the URL to the
// default-browser opener. When that fails (nothing to start, the start fails, or the child ends
// with a failure status within a few seconds, as a browser without a display does), it writes
// `no_window_line` on standard error and calls `on_failure`, once, possibly from another thread
// and after this function has returned; on Windows it then shows `no_window_message` in a
// message box, on that thread. The children's own output is discarded.
void open_browser_app(int port, std::function<void()> on_failure = {});

// The same launch, without the pause, for the page of a Velmora that already serves at `port`:
// a Chromium-family browser that runs already brings a new app window forward and ends. Returns
// once the child has ended (a failure written as `no_window_line`, without a message box), or
// after the few seconds in which a failure would show while it still runs.
void open_running_page(int port);

}  // namespace velmora::server

#pragma once
// Opens the page in a browser window of its own: a Chromium-family browser in app mode when one
// is found, the system's default browser otherwise.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::server {

// The names looked up on the search path, in this order.
constexpr std::string_view browser_names[] = {"msedge", "chrome", "google-chrome"};

// "http://127.0.0.1:{port}", with no slash after the port.
std::string page_url(int port);

// The first executable called `name` in the folders of `search_path` (PATH's form: ':'-separated,
// ';' on Windows, where each extension of `extensions` (PATHEXT's form) is tried as well). Empty
// entries name no folder and are skipped.
std::optional<std::filesystem::path> find_executable(std::string_view name,
                                                     std::string_view search_path,
                                                     std::string_view extensions = {});

// The browser to start: the first of `browser_names` on PATH; on Windows, when none is found,
// the first of the fixed install paths that exists.
std::optional<std::filesystem::path> find_browser();

// The child's whole argument list: the browser path, then the four app-mode arguments.
std::vector<std::string> browser_arguments(const std::filesystem::path& browser,
                                           std::string_view url);

// Waits 0.5 s, then starts the browser on the page (not waited for), or hands the URL to the
// default-browser opener. A failed start is passed over: no page loads and the watchdog ends
// the process after its grace period.
void open_browser_app(int port);

}  // namespace velmora::server

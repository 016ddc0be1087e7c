#include "server/browser_launcher.hpp"

#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "os/path_text.hpp"
#include "server/watchdog.hpp"
#include "text/text_rules.hpp"

namespace velmora::server {

namespace {

constexpr auto launcher_pause = std::chrono::milliseconds(500);
// A child that ends with a failure status this soon after its start failed to open the window:
// a browser without a display ends within a second, the opener without a browser at once. A
// browser that hands the window to one already running ends too, but with status 0.
constexpr auto launch_watch = std::chrono::seconds(8);

#ifdef _WIN32
// A program without a console tells the user in a window of its own. The box waits for its OK
// on the thread that noticed the failure, while the server waits for the page.
void show_no_window_box(std::string_view url) {
  const std::optional<std::wstring> text = os::to_wide(no_window_message(url));
  if (!text) return;
  MessageBoxW(nullptr, text->c_str(), L"Velmora",
              MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST);
}
#endif

// Tells of a failed launch once, however many ways it is noticed, and when the launch's outcome
// is known: the child ended, or could not be started. With `in_window`, the Windows program
// also tells it in a message box.
class launch_report {
 public:
  launch_report(std::string url, std::function<void()> on_failure, bool in_window)
      : url_(std::move(url)), on_failure_(std::move(on_failure)), in_window_(in_window) {}
  void failed() {
    const bool first = !reported_.exchange(true);
    if (first) {
      const std::string line = no_window_line(url_) + "\n";
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
      if (on_failure_) on_failure_();
    }
    settled();
#ifdef _WIN32
    if (first && in_window_) show_no_window_box(url_);
#endif
  }
  void settled() {
    {
      const std::lock_guard hold(mutex_);
      settled_ = true;
    }
    changed_.notify_all();
  }
  void wait_until_settled(std::chrono::milliseconds timeout) {
    std::unique_lock hold(mutex_);
    changed_.wait_for(hold, timeout, [this] { return settled_; });
  }

 private:
  const std::string url_;
  const std::function<void()> on_failure_;
  const bool in_window_;
  std::atomic<bool> reported_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool settled_ = false;  // guarded by mutex_
};
using shared_report = std::shared_ptr<launch_report>;

#ifdef _WIN32
constexpr char path_list_separator = ';';
constexpr std::string_view windows_browser_paths[] = {
    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
    "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
    "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
    "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
};
#else
constexpr char path_list_separator = ':';
#endif

bool is_executable_file(const std::filesystem::path& candidate) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(candidate, error)) return false;
#ifdef _WIN32
  return true;
#else
  return ::access(candidate.c_str(), X_OK) == 0;
#endif
}

// A variable of the environment as UTF-8; empty when it is unset. On Windows the narrow
// environment is in the code page, which cannot spell every folder name.
std::string environment(const char* name) {
#ifdef _WIN32
  const std::optional<std::wstring> wide_name = os::to_wide(name);
  const wchar_t* value = wide_name ? _wgetenv(wide_name->c_str()) : nullptr;
  if (value == nullptr) return "";
  return os::from_wide(value).value_or("");
#else
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
#endif
}

#ifdef _WIN32
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// One argument quoted the way CommandLineToArgvW splits it again.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Waits a while for a started child on a thread of its own: an early failure is a failed launch;
// the launch has settled when the child ends (a browser that hands the window to one already
// running ends at once) or the watch is over. Takes the handle over.
void watch_child(HANDLE child, const shared_report& report) {
  try {
    std::thread([child, report] {
      const auto watch_ms = std::chrono::duration_cast<std::chrono::milliseconds>(launch_watch);
      DWORD status = 0;
      const bool ended =
          WaitForSingleObject(child, static_cast<DWORD>(watch_ms.count())) == WAIT_OBJECT_0;
      const bool failed = ended && GetExitCodeProcess(child, &status) && status != 0;
      CloseHandle(child);
      if (failed) {
        report->failed();
      } else {
        report->settled();
      }
    }).detach();
  } catch (const std::system_error&) {
    CloseHandle(child);  // unwatched: a failure goes untold
    report->settled();
  }
}

void start_browser(const std::filesystem::path& browser, std::string_view url,
                   const shared_report& report) {
  std::wstring line;
  for (const std::string& argument : browser_arguments(browser, url)) {
    if (!line.empty()) line += L' ';
    append_quoted(line, widen(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  const std::wstring program = browser.wstring();
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process)) {
    CloseHandle(process.hThread);
    watch_child(process.hProcess, report);
  } else {
    report->failed();
  }
}

void open_default_browser(std::string_view url, const shared_report& report) {
  const std::wstring target = widen(url);
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof execute;
  // The program that the shell starts, when it starts one, is watched as a browser is. No
  // dialog of the shell's own: a failure is told in Velmora's.
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  execute.lpVerb = L"open";
  execute.lpFile = target.c_str();
  execute.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&execute)) {
    report->failed();
  } else if (execute.hProcess != nullptr) {
    watch_child(execute.hProcess, report);
  } else {
    report->settled();
  }
}
#else

// The child is never waited for by the launcher; a detached thread reaps it when it ends, so
// that it does not linger as a zombie, and tells of an early failure.
void reap_later(pid_t child, const shared_report& report) {
  const auto started = std::chrono::steady_clock::now();
  try {
    std::thread([child, report, started] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return;
      }
      const bool success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (!success && std::chrono::steady_clock::now() - started < launch_watch) report->failed();
      report->settled();
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until the process ends; nothing else suffers.
    report->settled();
  }
}

// Starts a program directly (no shell), its output discarded; `search` looks its name up on
// PATH.
void spawn(const std::vector<std::string>& arguments, bool search, const shared_report& report) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  const bool have_actions = ::posix_spawn_file_actions_init(&actions) == 0;
  if (have_actions) {
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t child = 0;
  const posix_spawn_file_actions_t* child_actions = have_actions ? &actions : nullptr;
  const int failed =
      search ? ::posix_spawnp(&child, argv[0], child_actions, nullptr, argv.data(), environ)
             : ::posix_spawn(&child, argv[0], child_actions, nullptr, argv.data(), environ);
  if (have_actions) ::posix_spawn_file_actions_destroy(&actions);
  if (failed == 0) {
    reap_later(child, report);
  } else {
    report->failed();
  }
}

void start_browser(const std::filesystem::path& browser, std::string_view url,
                   const shared_report& report) {
  spawn(browser_arguments(browser, url), false, report);
}

void open_default_browser(std::string_view url, const shared_report& report) {
#ifdef __APPLE__
  spawn({"open", std::string(url)}, true, report);
#else
  spawn({"xdg-open", std::string(url)}, true, report);
#endif
}
#endif

}  // namespace

std::string page_url(int port) { return "http://127.0.0.1:" + std::to_string(port); }

std::optional<std::filesystem::path> find_executable(std::string_view name,
                                                     std::string_view search_path,
                                                     std::string_view extensions) {
  const std::vector<std::string_view> suffixes = [&] {
    std::vector<std::string_view> list{""};
    for (std::string_view extension : text::split_skipping_empty(extensions, ';'))
      list.push_back(extension);
    return list;
  }();
  for (std::string_view folder : text::split_skipping_empty(search_path, path_list_separator)) {
    for (std::string_view suffix : suffixes) {
      const std::filesystem::path candidate =
          os::path_from_utf8(folder) / os::path_from_utf8(std::string(name) + std::string(suffix));
      if (is_executable_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_browser() {
  const std::string search_path = environment("PATH");
#ifdef _WIN32
  std::string extensions = environment("PATHEXT");
  if (extensions.empty()) extensions = ".COM;.EXE;.BAT;.CMD";
#else
  const std::string extensions;
#endif
  for (std::string_view name : browser_names) {
    if (auto found = find_executable(name, search_path, extensions)) return found;
  }
#ifdef _WIN32
  for (std::string_view fixed : windows_browser_paths) {
    std::error_code error;
    const std::filesystem::path candidate(widen(fixed));
    if (std::filesystem::exists(candidate, error)) return candidate;
  }
#elif !defined(__APPLE__)
  for (std::string_view name : linux_browser_names) {
    if (auto found = find_executable(name, search_path, extensions)) return found;
  }
#endif
  return std::nullopt;
}

std::vector<std::string> browser_arguments(const std::filesystem::path& browser,
                                           std::string_view url) {
  const std::u8string path = browser.u8string();
  return {std::string(path.begin(), path.end()), "--app=" + std::string(url), "--start-maximized",
          "--new-window", "--disable-infobars"};
}

std::string no_window_line(std::string_view url) {
  return "No browser window could be opened: open " + std::string(url) + " in a browser";
}

std::string no_window_message(std::string_view url) {
  const auto minutes = static_cast<int>(unattended_first_heartbeat_seconds / 60);
  return "No browser window could be opened.\n\nOpen this address in a browser:\n" +
         std::string(url) + "\n\nVelmora waits " + std::to_string(minutes) +
         " minutes for it, and ends a few seconds after that page is closed. Ctrl+C copies "
         "this message.";
}

namespace {

shared_report launch(int port, std::function<void()> on_failure, bool in_window) {
  const std::string url = page_url(port);
  auto report = std::make_shared<launch_report>(url, std::move(on_failure), in_window);
  if (const auto browser = find_browser()) {
    start_browser(*browser, url, report);
  } else {
    open_default_browser(url, report);
  }
  return report;
}

}  // namespace

void open_browser_app(int port, std::function<void()> on_failure) {
  std::this_thread::sleep_for(launcher_pause);
  launch(port, std::move(on_failure), true);
}

void open_running_page(int port) { launch(port, {}, false)->wait_until_settled(launch_watch); }

}  // namespace velmora::server

#include "os/file_replacement.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "os/path_text.hpp"

namespace velmora::os {

namespace {

constexpr std::string_view partial_marker = ".velmora-partial-";

std::uint64_t this_process_id() {
#ifdef _WIN32
  return ::GetCurrentProcessId();
#else
  return static_cast<std::uint64_t>(::getpid());
#endif
}

bool process_is_running(std::uint64_t id) {
#ifdef _WIN32
  if (id > 0xFFFFFFFFu) return false;
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  // A process that cannot be opened for want of rights is running.
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
#else
  if (id == 0 || id > static_cast<std::uint64_t>(INT32_MAX)) return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
#endif
}

std::filesystem::path temporary_for(const std::filesystem::path& target,
                                    const std::filesystem::path& temp_dir) {
  static std::atomic<unsigned> counter{0};
  return temp_dir / path_from_utf8("." + utf8_string(target.filename()) +
                                   std::string(partial_marker) + std::to_string(this_process_id()) +
                                   "-" + std::to_string(counter.fetch_add(1)));
}

// The number at the start of `text` up to `end_mark` (or its end when `end_mark` is 0), and the
// rest after the mark. Nothing when there are no digits or they are not followed so.
std::optional<std::uint64_t> leading_number(std::string_view& text, char end_mark) {
  std::uint64_t value = 0;
  const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || rest == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(rest - text.data()));
  if (end_mark == 0) return text.empty() ? std::optional(value) : std::nullopt;
  if (text.empty() || text.front() != end_mark) return std::nullopt;
  text.remove_prefix(1);
  return value;
}

// The writer's process id when `name` is one that `replace_file` gives its temporary files, or
// gave them in earlier versions for one of `old_targets`.
std::optional<std::uint64_t> writer_of(std::string_view name,
                                       std::initializer_list<std::string_view> old_targets) {
  if (!name.starts_with('.')) return std::nullopt;
  const std::size_t marker = name.rfind(partial_marker);
  std::string_view numbers;
  char separator = 0;
  if (marker != std::string_view::npos && marker > 1) {
    numbers = name.substr(marker + partial_marker.size());
    separator = '-';
  } else {
    for (const std::string_view target : old_targets) {
      const std::string prefix = "." + std::string(target) + ".tmp.";
      if (name.starts_with(prefix)) {
        numbers = name.substr(prefix.size());
        separator = '.';
      }
    }
    if (separator == 0) return std::nullopt;
  }
  const auto id = leading_number(numbers, separator);
  if (!id || !leading_number(numbers, 0)) return std::nullopt;
  return id;
}

}  // namespace

std::size_t remove_leftover_temporaries(const std::filesystem::path& dir,
                                        std::initializer_list<std::string_view> old_targets) {
  std::size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    const auto id = writer_of(utf8_string(it->path().filename()), old_targets);
    if (!id || !it->is_regular_file(error)) continue;
    // At start-up this process has written nothing yet: a file under its id is an older one's.
    if (*id != this_process_id() && process_is_running(*id)) continue;
    if (std::filesystem::remove(it->path(), error)) ++removed;
  }
  return removed;
}

#ifdef _WIN32

constexpr int replace_attempts = 50;
constexpr DWORD replace_retry_ms = 20;

void replace_file(const std::filesystem::path& target, std::string_view content,
                  const std::filesystem::path& temp_dir) {
  const std::filesystem::path temp = temporary_for(target, temp_dir);
  const auto fail = [&](const char* what, bool remove) {
    const DWORD error = ::GetLastError();
    if (remove) ::DeleteFileW(temp.c_str());
    throw std::runtime_error(std::string(what) + " " + utf8_string(temp) + ": " +
                             std::system_category().message(static_cast<int>(error)));
  };
  const HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot create", false);
  std::size_t written = 0;
  while (written < content.size()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(file, content.data() + written, chunk, &n, nullptr)) {
      ::CloseHandle(file);
      fail("cannot write", true);
    }
    written += n;
  }
  if (!::FlushFileBuffers(file)) {
    ::CloseHandle(file);
    fail("cannot flush", true);
  }
  ::CloseHandle(file);
  // Replaces the target in one step; a reader sees the old file or the new one. Another program
  // that holds the old file open without sharing its deletion (a virus scanner, the search
  // indexer, a backup) makes the replacement fail for as long as it holds it: that is waited
  // out for a while.
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(temp.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      break;
    }
    const DWORD error = ::GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        attempt == replace_attempts - 1) {
      ::SetLastError(error);
      fail("cannot replace", true);
    }
    ::Sleep(replace_retry_ms);
  }
}

#else

void replace_file(const std::filesystem::path& target, std::string_view content,
                  const std::filesystem::path& temp_dir) {
  const std::filesystem::path temp = temporary_for(target, temp_dir);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::runtime_error("cannot create " + temp.string() + ": " +
                             std::generic_category().message(errno));
  }
  const auto fail = [&](const char* what) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    throw std::runtime_error(std::string(what) + " " + temp.string() + ": " +
                             std::generic_category().message(error));
  };
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write");
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail("cannot flush");
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error("cannot close " + temp.string() + ": " +
                             std::generic_category().message(error));
  }
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error("cannot replace " + target.string() + ": " +
                             std::generic_category().message(error));
  }
}

#endif

}  // namespace velmora::os

#include "server/data_folder_lock.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <string>
#include <thread>

#ifdef _WIN32
#include "os/windows_api.hpp"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace velmora::server {

namespace {

// Past any text the file will hold: on Windows a locked range cannot be read by others.
constexpr std::uint32_t running_byte = 4096;
constexpr std::uint32_t deciding_byte = 4097;
// The file's text is a port and a line feed; anything longer is not read.
constexpr std::size_t longest_text = 64;
constexpr auto poll_period = std::chrono::milliseconds(50);

enum class lock_result { taken, held_elsewhere, failed };

}  // namespace

// The lock file, open for reading and writing, with the system's byte-range locks on it. Its
// handle is never inherited by the programs Velmora starts, which would keep the lock after the
// run has ended.
class lock_file {
 public:
  static std::unique_ptr<lock_file> open(const std::filesystem::path& path);
  lock_file(const lock_file&) = delete;
  lock_file& operator=(const lock_file&) = delete;
  ~lock_file();

  // Takes the one-byte lock at `offset`; with `wait`, waits while another holds it.
  lock_result lock(std::uint32_t offset, bool wait);
  void unlock(std::uint32_t offset);
  // The file's text, up to `longest_text` bytes; empty when it cannot be read.
  std::string read_text();
  // Replaces the file's text with `text`. False when it could not be written whole.
  bool replace_text(std::string_view text);

 private:
#ifdef _WIN32
  explicit lock_file(HANDLE file) : file_(file) {}
  HANDLE file_;
#else
  explicit lock_file(int file) : file_(file) {}
  int file_;
#endif
};

#ifdef _WIN32
namespace {

OVERLAPPED at_offset(std::uint32_t offset) {
  OVERLAPPED where{};
  where.Offset = offset;
  return where;
}

}  // namespace

std::unique_ptr<lock_file> lock_file::open(const std::filesystem::path& path) {
  // Others may read, write and remove it while it is open; the locks decide, not the sharing.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::unique_ptr<lock_file>(new lock_file(file));
}

lock_file::~lock_file() { CloseHandle(file_); }

lock_result lock_file::lock(std::uint32_t offset, bool wait) {
  OVERLAPPED where = at_offset(offset);
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(file_, flags, 0, 1, 0, &where)) return lock_result::taken;
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? lock_result::held_elsewhere
                                                                    : lock_result::failed;
}

void lock_file::unlock(std::uint32_t offset) {
  OVERLAPPED where = at_offset(offset);
  UnlockFileEx(file_, 0, 1, 0, &where);
}

std::string lock_file::read_text() {
  std::array<char, longest_text> buffer{};
  OVERLAPPED where = at_offset(0);
  DWORD read = 0;
  if (!ReadFile(file_, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &where)) return {};
  return std::string(buffer.data(), read);
}

bool lock_file::replace_text(std::string_view text) {
  OVERLAPPED where = at_offset(0);
  DWORD written = 0;
  if (!text.empty() &&
      (!WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, &where) ||
       written != text.size())) {
    return false;
  }
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(text.size());
  return SetFilePointerEx(file_, end, nullptr, FILE_BEGIN) && SetEndOfFile(file_);
}
#else
std::unique_ptr<lock_file> lock_file::open(const std::filesystem::path& path) {
  const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (file < 0) return nullptr;
  return std::unique_ptr<lock_file>(new lock_file(file));
}

lock_file::~lock_file() { ::close(file_); }

// Open file description locks: owned by this open file, not by the process, so that no other
// open of the same file in this process drops them.
lock_result lock_file::lock(std::uint32_t offset, bool wait) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = offset;
  range.l_len = 1;
  for (;;) {
    if (::fcntl(file_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) return lock_result::taken;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EACCES ? lock_result::held_elsewhere : lock_result::failed;
  }
}

void lock_file::unlock(std::uint32_t offset) {
  struct flock range {};
  range.l_type = F_UNLCK;
  range.l_whence = SEEK_SET;
  range.l_start = offset;
  range.l_len = 1;
  ::fcntl(file_, F_OFD_SETLK, &range);
}

std::string lock_file::read_text() {
  std::array<char, longest_text> buffer{};
  const ssize_t read = ::pread(file_, buffer.data(), buffer.size(), 0);
  return read > 0 ? std::string(buffer.data(), static_cast<std::size_t>(read)) : std::string();
}

bool lock_file::replace_text(std::string_view text) {
  if (!text.empty() &&
      ::pwrite(file_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    return false;
  }
  return ::ftruncate(file_, static_cast<off_t>(text.size())) == 0;
}
#endif

data_folder_lock::data_folder_lock(std::unique_ptr<lock_file> file) : file_(std::move(file)) {}
data_folder_lock::data_folder_lock(data_folder_lock&&) noexcept = default;
data_folder_lock& data_folder_lock::operator=(data_folder_lock&&) noexcept = default;
data_folder_lock::~data_folder_lock() = default;

bool data_folder_lock::publish_port(int port) {
  return file_ && file_->replace_text(std::to_string(port) + "\n");
}

std::optional<int> port_from_lock_text(std::string_view text) {
  if (text.size() < 2 || text.size() > 6 || text.back() != '\n') return std::nullopt;
  const std::string_view digits = text.substr(0, text.size() - 1);
  int port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.front() == '+' ||
      port < 1 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

data_folder_claim claim_data_folder(const std::filesystem::path& data_dir,
                                    std::chrono::milliseconds wait_for_port) {
  using outcome = data_folder_claim::outcome;
  data_folder_claim claim;
  std::unique_ptr<lock_file> file = lock_file::open(data_dir / lock_file_name);
  if (!file) return claim;
  const auto deadline = std::chrono::steady_clock::now() + wait_for_port;
  for (;;) {
    // Held for a moment by each start: whoever takes the running byte has emptied the file of
    // an ended run's port before any other start reads it.
    if (file->lock(deciding_byte, true) != lock_result::taken) return claim;
    const lock_result running = file->lock(running_byte, false);
    if (running == lock_result::taken) {
      file->replace_text("");
      file->unlock(deciding_byte);
      claim.result = outcome::serve;
      claim.lock.emplace(std::move(file));
      return claim;
    }
    const std::optional<int> port = running == lock_result::held_elsewhere
                                        ? port_from_lock_text(file->read_text())
                                        : std::nullopt;
    file->unlock(deciding_byte);
    if (running == lock_result::failed) return claim;
    if (port) {
      claim.result = outcome::hand_over;
      claim.running_port = *port;
      return claim;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      claim.result = outcome::still_starting;
      return claim;
    }
    std::this_thread::sleep_for(poll_period);
  }
}

}  // namespace velmora::server

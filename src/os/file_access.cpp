/*
 * Opens the file and reads one byte, then sorts the system's error code: a refusal that may pass
 * gives true, any other result false.
 */
#include "os/file_access.hpp"

#ifdef _WIN32
#include "os/system_path.hpp"
#include "os/windows_api.hpp"
#else
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace velmora::os {

#ifdef _WIN32

namespace {

bool refused(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

}  // namespace

bool held_from_reading(const std::filesystem::path& path) {
  const HANDLE file = CreateFileW(system_path(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return refused(GetLastError());
  char first = 0;
  DWORD read = 0;
  // A lock on a byte range lets the open succeed and fails only the read; an empty file reads zero
  // bytes without error, so it does not count as held.
  const bool held = ReadFile(file, &first, 1, &read, nullptr) == 0 && refused(GetLastError());
  CloseHandle(file);
  return held;
}

#else

bool held_from_reading(const std::filesystem::path& path) {
  // Non-blocking: a file that a program holds with a lease must not hold this thread.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // With O_NONBLOCK, a conflicting lease fails the open with EAGAIN instead of waiting; a missing
  // file gives ENOENT, hence false.
  if (fd < 0) return errno == EACCES || errno == EPERM || errno == EBUSY || errno == EAGAIN;
  char first = 0;
  const bool held = ::read(fd, &first, 1) < 0 && (errno == EAGAIN || errno == EACCES);
  ::close(fd);
  return held;
}

#endif

}  // namespace velmora::os

#include "settings/folder_picker.hpp"

#include <algorithm>

#include "text/text_rules.hpp"
#include "text/utf8.hpp"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace velmora::settings {

namespace {

// How a picker run ended: whether it ran and exited with status 0, and what it wrote.
struct picker_run {
  bool exited_cleanly = false;
  std::string output;
};

#ifdef _WIN32

class handle_owner {
 public:
  explicit handle_owner(HANDLE h = nullptr) : h_(h) {}
  ~handle_owner() { reset(); }
  handle_owner(const handle_owner&) = delete;
  handle_owner& operator=(const handle_owner&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  void reset() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

bool is_inheritable(HANDLE h) {
  DWORD flags = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetHandleInformation(h, &flags) != 0 &&
         (flags & HANDLE_FLAG_INHERIT) != 0;
}

picker_run run_child(const std::filesystem::path& program) {
  picker_run run;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  handle_owner read_end;
  handle_owner write_end;
  if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0)) return run;
  if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) return run;

  const HANDLE std_input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE std_error = GetStdHandle(STD_ERROR_HANDLE);

  // The child inherits only its three standard handles. Without this list it would inherit
  // every inheritable handle, among them the pipe of a second picker started at the same
  // moment, whose request would then wait for this child too.
  std::vector<HANDLE> inherited{write_end.get()};
  for (HANDLE h : {std_input, std_error}) {
    if (is_inheritable(h) && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) {
      inherited.push_back(h);
    }
  }
  SIZE_T attribute_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::vector<unsigned char> attribute_buffer(attribute_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) return run;
  struct attribute_list_owner {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~attribute_list_owner() { DeleteProcThreadAttributeList(list); }
  } attribute_guard{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return run;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = is_inheritable(std_input) ? std_input : nullptr;
  startup.StartupInfo.hStdOutput = write_end.get();
  startup.StartupInfo.hStdError = is_inheritable(std_error) ? std_error : nullptr;
  startup.lpAttributeList = attributes;

  // The program is named exactly; the command line only repeats it as the child's argv[0].
  const std::wstring application = program.wstring();
  std::wstring command_line = L"\"" + application + L"\"";
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &process)) {
    return run;
  }
  handle_owner process_handle(process.hProcess);
  handle_owner thread_handle(process.hThread);
  // Only the child may hold the write end now, so the reads below end when it exits.
  write_end.reset();

  // Read to the end (the pipe breaks when the child exits) before waiting for the child.
  bool read_whole = false;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(read_end.get(), buffer, sizeof(buffer), &got, nullptr)) {
      read_whole = GetLastError() == ERROR_BROKEN_PIPE;
      break;
    }
    if (got == 0) {
      read_whole = true;
      break;
    }
    run.output.append(buffer, got);
  }
  read_end.reset();
  DWORD exit_code = 1;
  if (WaitForSingleObject(process_handle.get(), INFINITE) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(process_handle.get(), &exit_code)) {
    run.exited_cleanly = read_whole && exit_code == 0;
  }
  return run;
}

#else

class fd_owner {
 public:
  explicit fd_owner(int fd = -1) : fd_(fd) {}
  ~fd_owner() { reset(); }
  fd_owner(const fd_owner&) = delete;
  fd_owner& operator=(const fd_owner&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class spawn_actions {
 public:
  spawn_actions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~spawn_actions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  spawn_actions(const spawn_actions&) = delete;
  spawn_actions& operator=(const spawn_actions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

picker_run run_child(const std::filesystem::path& program) {
  picker_run run;
  // Close-on-exec on both ends: a second picker or the browser started from another thread at
  // the same moment must not inherit this pipe, or this request would wait for that child too.
  // The child's own copy on its standard output is made by dup2, which clears the flag.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  fd_owner read_end(fds[0]);
  fd_owner write_end(fds[1]);

  spawn_actions actions;
  if (!actions.ok() ||
      posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO) != 0) {
    return run;
  }
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn (not posix_spawnp): the program is named exactly and no shell is involved.
  // It reports a failed exec (missing file, not executable) as its result.
  if (posix_spawn(&pid, path.c_str(), actions.get(), nullptr, argv, environ) != 0) return run;
  write_end.reset();

  // Read to the end before waiting: a child that writes more than the pipe holds would
  // otherwise block for ever while this thread waits for it to exit.
  bool read_whole = false;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(read_end.get(), buffer, sizeof(buffer));
    if (got > 0) {
      run.output.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      read_whole = got == 0;
      break;
    }
  }
  // Stop listening before the wait, so that a child still writing after a read error gets
  // EPIPE instead of blocking on a full pipe.
  read_end.reset();

  int status = 0;
  pid_t waited = -1;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  run.exited_cleanly = read_whole && waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

#endif

}  // namespace

std::filesystem::path folder_picker_beside_executable() {
  std::filesystem::path executable;
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  executable = buffer;
#else
  std::error_code error;
  executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
#endif
  return executable.parent_path() / folder_picker_file_name;
}

std::optional<std::string> chosen_folder(std::string_view picker_output) {
  if (!text::is_valid_utf8(picker_output)) return std::nullopt;
  std::string path = text::trim_whitespace(picker_output);
  if (path.empty()) return std::nullopt;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::optional<std::string> run_folder_picker(const std::filesystem::path& picker) {
  if (picker.empty()) return std::nullopt;
  const picker_run run = run_child(picker);
  if (!run.exited_cleanly) return std::nullopt;
  return chosen_folder(run.output);
}

}  // namespace velmora::settings

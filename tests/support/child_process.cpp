/*
 * Starts a program with its streams redirected to files and follows it until it has been waited
 * for once. pid_ stays -1 when the start failed, and exit_status_ is empty until the child has
 * been reaped. kill_now and wait_for_exit check both first, because a reaped pid may already
 * belong to another process.
 */
#include "support/child_process.hpp"

#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace velmora::testing {

child_process::child_process(const std::vector<std::string>& argv,
                             const std::vector<std::string>& environment,
                             const std::filesystem::path& working_dir,
                             const std::filesystem::path& output)
    : output_(output) {
  // The spawn call takes pointers to writable text, so the strings are copied whole before any
  // pointer into them is taken. argv must name at least the program.
  std::vector<std::string> argv_text = argv;
  std::vector<char*> args;
  for (auto& a : argv_text) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_text = environment;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs these actions in order, so a relative output path is opened from
  // working_dir.
  posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (output.string() + ".err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  started_ = clock_type::now();
  const int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The error comes back as the return value, and pid_ is unspecified then, so it is reset for
  // started() to tell.
  if (failed != 0) pid_ = -1;
}

child_process::~child_process() { kill_now(); }

void child_process::kill_now() {
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // 128 plus the signal number, as shells report it: 137 for SIGKILL.
    exit_status_ = 128 + SIGKILL;
    ended_ = clock_type::now();
  }
}

std::optional<int> child_process::wait_for_exit(std::chrono::milliseconds timeout) {
  wait_until(
      [&] {
        if (exit_status_ || pid_ <= 0) return true;
        int status = 0;
        // With WNOHANG the call returns 0 while the child still runs.
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // The time at which the end was noticed, which can be a polling interval after the end
        // itself.
        ended_ = clock_type::now();
        return true;
      },
      timeout, std::chrono::milliseconds(20));
  return exit_status_;
}

std::string child_process::output() const { return read_file(output_); }

std::string child_process::errors() const { return read_file(output_.string() + ".err"); }

}  // namespace velmora::testing

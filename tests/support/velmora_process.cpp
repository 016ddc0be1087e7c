#include "support/velmora_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace velmora::testing {

using namespace std::chrono_literals;
using clock_type = velmora_process::clock_type;

std::filesystem::path build_dir() {
  const char* dir = std::getenv("VELMORA_BUILD_DIR");
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::current_path();
}

velmora_process::velmora_process(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment,
                                 const std::filesystem::path& working_dir,
                                 const std::filesystem::path& output)
    : output_(output) {
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = environment;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (output.string() + ".err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  started_ = clock_type::now();
  const int failed =
      posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) pid_ = -1;
}

velmora_process::~velmora_process() { kill_now(); }

void velmora_process::kill_now() {
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exit_status_ = 128 + SIGKILL;
    ended_ = clock_type::now();
  }
}

std::optional<int> velmora_process::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = clock_type::now() + timeout;
  while (!exit_status_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      ended_ = clock_type::now();
      break;
    }
    if (clock_type::now() >= deadline) break;
    std::this_thread::sleep_for(20ms);
  }
  return exit_status_;
}

std::string velmora_process::output() const { return read_file(output_); }
std::string velmora_process::errors() const { return read_file(output_.string() + ".err"); }

fake_programs::fake_programs(const temp_dir& dir) : bin_(dir / "bin"), record_(dir / "launched") {
  std::filesystem::create_directories(bin_);
}

void fake_programs::add(const std::string& name, int exit_status) {
  const auto script = bin_ / name;
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record_.string() +
                         ".tmp' && /bin/mv '" + record_.string() + ".tmp' '" + record_.string() +
                         "'\nexit " + std::to_string(exit_status) + "\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

std::vector<std::string> fake_programs::launched(std::chrono::milliseconds timeout) const {
  const auto deadline = clock_type::now() + timeout;
  while (!std::filesystem::exists(record_) && clock_type::now() < deadline)
    std::this_thread::sleep_for(20ms);
  std::vector<std::string> lines;
  if (!std::filesystem::exists(record_)) return lines;
  const std::string text = read_file(record_);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void fake_programs::forget() const { std::filesystem::remove(record_); }

int port_of(const std::vector<std::string>& arguments) {
  const std::string prefix = "--app=http://127.0.0.1:";
  for (const auto& a : arguments) {
    if (a.starts_with(prefix)) return std::stoi(a.substr(prefix.size()));
  }
  return -1;
}

}  // namespace velmora::testing

#pragma once
// The real executable as the server benchmarks run it: started with its data folder in a
// folder of its own and a stand-in browser, and the page's heartbeats (tests/support).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <httplib.h>

#include "support/heartbeats.hpp"

namespace velmora::bench {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The executable with its data folder in `home` and a stand-in browser that writes down the
// address it was given.
class velmora_server {
 public:
  velmora_server(const std::filesystem::path& program, const std::filesystem::path& home)
      : record_(home / "launched") {
    const auto bin = home / "bin";
    std::filesystem::create_directories(bin);
    {
      std::ofstream script(bin / "google-chrome");
      script << "#!/bin/sh\necho \"$1\" > '" << record_.string() << ".tmp' && mv '"
             << record_.string() << ".tmp' '" << record_.string() << "'\n";
    }
    std::filesystem::permissions(bin / "google-chrome", std::filesystem::perms::owner_all);
    std::string appdata = "APPDATA=" + home.string();
    std::string path = "PATH=" + bin.string() + ":/usr/bin:/bin";
    char* envp[] = {appdata.data(), path.data(), nullptr};
    std::string program_text = program.string();
    char* argv[] = {program_text.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, program_text.c_str(), &actions, nullptr, argv, envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = clock_type::now() + 20s;
    while (pid_ > 0 && !std::filesystem::exists(record_) && clock_type::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    const std::string url = read_whole(record_);
    const std::size_t colon = url.rfind(':');
    if (colon != std::string::npos) port_ = std::atoi(url.c_str() + colon + 1);
  }
  ~velmora_server() {
    if (running()) ::kill(pid_, SIGKILL);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  // False once the process has ended.
  bool running() {
    if (pid_ <= 0 || ended_) return false;
    ended_ = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
    return !ended_;
  }

 private:
  std::filesystem::path record_;
  pid_t pid_ = -1;
  int port_ = -1;
  bool ended_ = false;
};

// The page's heartbeats, as the tests send them.
using velmora::testing::heartbeats;

}  // namespace velmora::bench

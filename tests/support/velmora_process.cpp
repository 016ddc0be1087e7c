/*
 * Puts together the command line of a child process and writes small shell scripts that stand in
 * for real programs on PATH. The scripts and launched() meet in one record file, which all fakes
 * of a folder share, so a later launch replaces an earlier one.
 */
#include "support/velmora_process.hpp"

#include <cstdlib>
#include <thread>

#include "support/wait_until.hpp"

namespace velmora::testing {

using namespace std::chrono_literals;
using clock_type = child_process::clock_type;

std::filesystem::path build_dir() {
  const char* dir = std::getenv("VELMORA_BUILD_DIR");
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::current_path();
}

namespace {

std::vector<std::string> command(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

}  // namespace

velmora_process::velmora_process(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment,
                                 const std::filesystem::path& working_dir,
                                 const std::filesystem::path& output)
    : child_process(command(program, arguments), environment, working_dir, output) {}

fake_programs::fake_programs(const temp_dir& dir) : bin_(dir / "bin"), record_(dir / "launched") {
  std::filesystem::create_directories(bin_);
}

void fake_programs::add(const std::string& name, int exit_status) {
  const auto script = bin_ / name;
  // The script writes a temporary file and then renames it, so launched() never sees a
  // half-written list once the record exists. mv is called by its full path because PATH may hold
  // nothing but the fakes.
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record_.string() +
                         ".tmp' && /bin/mv '" + record_.string() + ".tmp' '" + record_.string() +
                         "'\nexit " + std::to_string(exit_status) + "\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

std::vector<std::string> fake_programs::launched(std::chrono::milliseconds timeout) const {
  wait_until([&] { return std::filesystem::exists(record_); }, timeout, 20ms);
  std::vector<std::string> lines;
  // The wait may have run out, so existence is checked again; an empty list means that nothing was
  // launched.
  if (!std::filesystem::exists(record_)) return lines;
  const std::string text = read_file(record_);
  std::size_t start = 0;
  // Empty lines are kept, unlike in lines_of, so an empty argument holds its place: "a\n\nb\n"
  // gives "a", "" and "b". The loop relies on the final '\n' that the script's printf writes.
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
    // stoi stops at the first character that is no digit, so "8080/page" after the prefix gives
    // 8080.
    if (a.starts_with(prefix)) return std::stoi(a.substr(prefix.size()));
  }
  return -1;
}

}  // namespace velmora::testing

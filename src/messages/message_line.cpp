#include "messages/message_line.hpp"

#include <iostream>
#include <mutex>
#include <string>

namespace velmora::messages {

namespace {

// Standard output's buffer may be replaced (tests read the lines from a string buffer, which
// has no lock of its own): every line goes through this one lock.
std::mutex output_lock;

}  // namespace

void print_message_line(std::string_view line) noexcept { print_message_line(line, {}); }

void print_message_line(std::string_view prefix, std::string_view detail) noexcept {
  try {
    std::string whole;
    whole.reserve(prefix.size() + detail.size() + 1);
    whole.append(prefix).append(detail);
    whole += '\n';
    const std::lock_guard hold(output_lock);
    std::cout << whole << std::flush;
  } catch (...) {
    // Without memory for the copy, or with standard output gone, there is nothing left to tell.
  }
}

}  // namespace velmora::messages

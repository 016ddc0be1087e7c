#pragma once
// The program's message lines: single lines on standard output, with no level and no time stamp.

#include <string_view>

namespace velmora::messages {

// Writes `line` and a line feed to standard output in one write and flushes it, so that lines
// from several threads never interleave. Never throws: output that cannot be written is lost.
void print_message_line(std::string_view line) noexcept;
// The same for the line `prefix` followed by `detail`, such as a failure's own text.
void print_message_line(std::string_view prefix, std::string_view detail) noexcept;

}  // namespace velmora::messages

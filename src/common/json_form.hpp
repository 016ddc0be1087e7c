#pragma once
// The written form of Velmora's JSON files (settings and library tree): one line, ", " between
// members and elements, ": " after keys, ASCII only with lower-case \u escapes (surrogate pairs
// above U+FFFF), integers in decimal and other numbers in their shortest round-trip form.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

using json = nlohmann::ordered_json;

// Serialises a value in the written form. Invalid UTF-8 in a string is written as U+FFFD.
std::string to_written_form(const json& value);

// Appends one JSON string literal in the written form.
void append_json_string(std::string& out, std::string_view text);

// Writes a double the way the written form does: shortest digits that read back as the same
// value, with ".0" on integral values and an exponent for very large or small magnitudes.
std::string format_double(double value);

// Replaces the file at `target` with `content` as a whole: the text goes to a temporary file in
// `temp_dir` (which must be on the same file system), is flushed to disk, and is renamed over the
// target. A reader or a crash sees either the old or the new content. Throws std::runtime_error
// when any step fails; the target is then left as it was.
void replace_file(const std::filesystem::path& target, std::string_view content,
                  const std::filesystem::path& temp_dir);

}  // namespace velmora

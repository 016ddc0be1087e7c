#pragma once
// The written form of Velmora's JSON files (settings and library tree): one line, ", " between
// members and elements, ": " after keys, ASCII only with lower-case \u escapes (surrogate pairs
// above U+FFFF), integers in decimal and other numbers in their shortest round-trip form.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

// The JSON value of every part of Velmora, members in the order they were added: the one name of
// nlohmann's ordered_json, declared once here for the whole program.
using json = nlohmann::ordered_json;

}  // namespace velmora

namespace velmora::json_form {

// Serialises a value in the written form. Invalid UTF-8 in a string is written as U+FFFD.
std::string to_written_form(const json& value);

// Appends one JSON string literal in the written form.
void append_json_string(std::string& out, std::string_view text);

// Writes a double the way the written form does: shortest digits that read back as the same
// value, with ".0" on integral values and an exponent for very large or small magnitudes.
std::string format_double(double value);

}  // namespace velmora::json_form

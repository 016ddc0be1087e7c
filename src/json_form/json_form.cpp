/*
 * Turns a JSON value into text by walking it recursively and appending to one string that the
 * caller owns. append_value picks the form by type and calls itself for elements and members;
 * strings and keys go through append_json_string, floating-point numbers through format_double.
 * Both of these can also be called on their own.
 */
#include "json_form/json_form.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "text/utf8.hpp"

namespace velmora::json_form {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Writes exactly four digits; bits above the lowest 16 would be dropped, so larger code points
// must be split into surrogates first.
void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  out.push_back(hex_digits[(unit >> 12) & 0xF]);
  out.push_back(hex_digits[(unit >> 8) & 0xF]);
  out.push_back(hex_digits[(unit >> 4) & 0xF]);
  out.push_back(hex_digits[unit & 0xF]);
}

void append_value(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      out += "null";
      break;
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      break;
    // Kept apart from the signed case: 18446744073709551615 read as std::int64_t would come out as
    // -1.
    case json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      break;
    case json::value_t::number_float:
      out += format_double(value.get<double>());
      break;
    case json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      break;
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ", ";
        first = false;
        append_value(out, element);
      }
      out.push_back(']');
      break;
    }
    case json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        append_json_string(out, key);
        out += ": ";
        append_value(out, member);
      }
      out.push_back('}');
      break;
    }
    // Neither has a JSON form; null keeps the surrounding text parseable.
    case json::value_t::binary:
    case json::value_t::discarded:
      out += "null";
      break;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  // Escapes name code points, not bytes, so the UTF-8 is decoded first.
  for (char32_t cp : text::decode_utf8_lenient(text)) {
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (cp >= 0x20 && cp <= 0x7E) {
          out.push_back(static_cast<char>(cp));
        } else if (cp > 0xFFFF) {
          const char32_t v = cp - 0x10000;
          append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
          append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
        } else {
          append_u_escape(out, static_cast<unsigned>(cp));
        }
    }
  }
  out.push_back('"');
}

std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";  // JSON has no form for these; never parsed from it
  // Shortest round-trip digits in scientific form, then laid out in fixed notation for
  // exponents from -4 to 15 and in scientific notation ("1e+16", "1e-05") beyond.
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::scientific);
  std::string scientific(buffer.data(), result.ptr);
  const std::size_t e = scientific.find('e');
  std::string mantissa = scientific.substr(0, e);
  // std::stoi takes the sign and leading zeros, so "+16" gives 16 and "-05" gives -5.
  const int exponent = std::stoi(scientific.substr(e + 1));
  bool negative = false;
  if (!mantissa.empty() && mantissa[0] == '-') {
    negative = true;
    mantissa.erase(0, 1);
  }
  // The digits without their point; together with the exponent they fix the value: 125.5 is "1255"
  // with exponent 2.
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  std::string out = negative ? "-" : "";
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      // 0.00125 has digits "125" and exponent -3, so two zeros follow the point.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      const auto int_digits = static_cast<std::size_t>(exponent) + 1;
      // 1500 has digits "15" and exponent 3: padded to four digits, then ".0", which makes it read
      // back as a floating-point number. Zero takes this path too and gives "0.0".
      if (digits.size() <= int_digits) {
        out += digits;
        out.append(int_digits - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_digits);
        out.push_back('.');
        out += digits.substr(int_digits);
      }
    }
  } else {
    out += digits.substr(0, 1);
    // A single digit gets no point: "1e+16", but "1.5e+16".
    if (digits.size() > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    // The exponent has at least two digits: "1e-07", "1e+100".
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
  }
  return out;
}

std::string to_written_form(const json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace velmora::json_form

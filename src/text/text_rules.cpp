/*
 * Whitespace cleaning, path labels and small byte-wise helpers for UTF-8 strings. Trimming,
 * collapsing and counting share one walk over the code points, so they agree on what a character
 * is and how invalid bytes count. The path functions, the ASCII lower-casing and the splitting
 * compare single bytes instead, which works on UTF-8 because no byte of a multi-byte sequence is
 * below 0x80. No state is kept between calls; functions that return a string_view, alone or in a
 * vector, point into the caller's text, which must outlive the result.
 */
#include "text/text_rules.hpp"

#include "text/utf8.hpp"

namespace velmora::text {

bool is_whitespace(char32_t cp) {
  if (cp >= 0x09 && cp <= 0x0D) return true;
  if (cp >= 0x1C && cp <= 0x20) return true;
  if (cp >= 0x2000 && cp <= 0x200A) return true;
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

namespace {

// Walks the text as code points; an invalid byte is a code point of its own that is never
// whitespace. Calls visit(begin, end, is_space) for each.
template <typename Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  for (std::size_t pos = 0; pos < text.size();) {
    const utf8_sequence d = decode_utf8_at(text, pos);
    // A failed decode reports length 0; stepping one byte keeps the loop moving.
    const std::size_t length = d.length == 0 ? 1 : d.length;
    visit(pos, pos + length, d.length != 0 && is_whitespace(d.code_point));
    pos += length;
  }
}

}  // namespace

std::string trim_whitespace(std::string_view text) {
  // The text's size stands for "nothing found yet", as no code point can begin there.
  std::size_t first = text.size();
  std::size_t last = 0;
  for_each_code_point(text, [&](std::size_t begin, std::size_t end, bool space) {
    if (space) return;
    if (first == text.size()) first = begin;
    last = end;
  });
  if (first == text.size()) return {};
  return std::string(text.substr(first, last - first));
}

std::string collapse_whitespace(std::string_view text) {
  std::size_t ignored = 0;
  return collapse_whitespace(text, ignored);
}

std::string collapse_whitespace(std::string_view text, std::size_t& trimmed_code_points) {
  constexpr std::size_t none = std::string_view::npos;
  std::string out;
  out.reserve(text.size());
  // These three number code points, not bytes. For " a  b " the letters are numbers 1 and 4, so
  // the trimmed count is 4, although the result "a b" has 3.
  std::size_t count = 0;
  std::size_t first = none;
  std::size_t last = 0;
  // Runs of bytes between whitespace go into the result whole.
  std::size_t run = none;
  const auto end_run = [&](std::size_t end) {
    if (run == none) return;
    // The space goes before every run but the first, so whitespace at either end leaves none in
    // the result.
    if (!out.empty()) out.push_back(' ');
    out.append(text.substr(run, end - run));
    run = none;
  };
  for_each_code_point(text, [&](std::size_t begin, std::size_t end, bool space) {
    (void)end;
    if (space) {
      end_run(begin);
    } else {
      if (run == none) run = begin;
      if (first == none) first = count;
      last = count;
    }
    ++count;
  });
  // A text that doesn't end in whitespace still has its last run open here.
  end_run(text.size());
  trimmed_code_points = first == none ? 0 : last - first + 1;
  return out;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for_each_code_point(text, [&](std::size_t, std::size_t, bool) { ++count; });
  return count;
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string display_name(std::string_view path) {
  std::size_t start = 0;
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') start = 2;
  for (std::size_t i = start; i < path.size(); ++i) {
    // The last separator wins; after a trailing one, start equals the size and the name is empty.
    if (is_separator(path[i])) start = i + 1;
  }
  return std::string(path.substr(start));
}

std::string folder_label(std::string_view path) {
  // The parent is everything before the last separator; a separator that is the path's first
  // character, or follows a drive designator, belongs to the parent (a file-system root).
  std::size_t last = std::string_view::npos;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (is_separator(path[i])) last = i;
  }
  std::string_view parent;
  if (last == std::string_view::npos) {
    parent = {};
  } else {
    parent = path.substr(0, last);
    // "C:/a.pdf" has its last separator at 2, so the parent stays "C:/" rather than "C:", whose
    // root slash would be lost.
    const bool root_separator =
        last == 0 || (last == 2 && is_drive_letter(path[0]) && path[1] == ':');
    if (root_separator) parent = path.substr(0, last + 1);
  }
  std::string label = display_name(parent);
  // Reached with an empty parent too: a path without separators gets an empty label.
  if (label.empty()) return std::string(parent);
  return label;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_spaces_and_tabs(std::string_view text) {
  const auto space_or_tab = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space_or_tab(text.front())) text.remove_prefix(1);
  while (!text.empty() && space_or_tab(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_skipping_empty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    // With no separator left, end is the size, so start passes it and the loop stops. "a,,b" gives
    // "a" and "b": the second round has start and end both at 2.
    start = end + 1;
  }
  return pieces;
}

}  // namespace velmora::text

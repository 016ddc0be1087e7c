/*
 * Finds library folders whose drive or share is not mounted. One function turns a table's text
 * into normalised mount points; the other looks a root up among them, then asks the system whether
 * anything is mounted there. The caller supplies the text, and no state is kept between calls.
 */
#include "library/mount_points.hpp"

#include <algorithm>
#include <cstddef>

#include "library/folder_walk.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace velmora::library {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A field of the table with its octal escapes (\040 for a space, \011, \012, \134) decoded.
std::string decoded(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      // A first digit of at most 3 keeps the value within one byte: \040 gives 0*64 + 4*8 + 0 =
      // 32, a space. Other backslashes are copied as they stand.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

std::vector<std::string> mount_points_of(std::string_view table) {
  std::vector<std::string> points;
  while (!table.empty()) {
    const std::size_t end = std::min(table.find('\n'), table.size());
    std::string_view line = table.substr(0, end);
    // The last line may lack its line feed, so the cut is clamped to what remains.
    table.remove_prefix(std::min(end + 1, table.size()));
    std::vector<std::string_view> fields;
    while (fields.size() < 3) {
      while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
      if (line.empty() || line.front() == '#') break;
      std::size_t length = 0;
      while (length < line.size() && !is_blank(line[length])) ++length;
      fields.push_back(line.substr(0, length));
      line.remove_prefix(length);
    }
    if (fields.size() < 2 || fields[1] == "none" || (fields.size() > 2 && fields[2] == "swap"))
      continue;
    const std::string point = decoded(fields[1]);
    if (!point.empty() && point.front() == '/') points.push_back(normalise_root(point));
  }
  return points;
}

#ifdef _WIN32

bool unmounted_mount_point(const std::string&, const std::vector<std::string>&) { return false; }

#else

bool unmounted_mount_point(const std::string& root, const std::vector<std::string>& mount_points) {
  // The parent of "/" is "/" itself, so the device comparison below would always call it
  // unmounted.
  if (root == "/" ||
      std::find(mount_points.begin(), mount_points.end(), root) == mount_points.end())
    return false;
  struct stat folder {};
  struct stat parent {};
  if (::stat(root.c_str(), &folder) != 0 || ::stat((root + "/..").c_str(), &parent) != 0)
    return false;
  return folder.st_dev == parent.st_dev;
}

#endif

}  // namespace velmora::library

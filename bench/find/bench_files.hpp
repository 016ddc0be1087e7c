#pragma once
// What the find benchmarks share: the list files they read and the size of a database.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmora::bench {

// The lines of a list file that are not empty: one path each.
inline std::vector<std::string> read_list(const std::filesystem::path& list) {
  std::vector<std::string> paths;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) paths.push_back(line);
  return paths;
}

// A database's size with its write-ahead log, in megabytes.
inline double megabytes(const std::filesystem::path& db) {
  double bytes = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::filesystem::path p = db;
    p += suffix;
    if (std::filesystem::exists(p)) bytes += static_cast<double>(std::filesystem::file_size(p));
  }
  return bytes / 1e6;
}

}  // namespace velmora::bench

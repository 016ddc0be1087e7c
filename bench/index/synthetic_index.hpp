#pragma once
// A large synthetic library database for benchmarks: `files` rows with page rows of generated
// text, inserted straight through SQLite in one transaction, with the rowids the indexer gives.
// Two common words ("alpha", "beta") never stand next to each other in that order, and one rare
// phrase ("quokka zanzibar") stands on a few pages.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "schema/tables.hpp"

namespace velmora::bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Words of a made-up language, most frequent first.
inline std::vector<std::string> vocabulary(std::size_t size) {
  static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa",
                                    "do", "fu", "gi", "ha", "je", "ko", "lu", "ma", "no", "pe"};
  std::vector<std::string> words = {"alpha", "beta", "the", "of", "and"};
  std::mt19937 rng(7);
  while (words.size() < size) {
    std::string w;
    int n = 2 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) w += syllables[rng() % 20];
    words.push_back(w);
  }
  return words;
}

constexpr int synthetic_pages_per_file = 50;

// Builds the database at `path` with `files * synthetic_pages_per_file` pages unless it exists.
inline void ensure_synthetic_index(const std::filesystem::path& path, int files) {
  if (std::filesystem::exists(path)) return;
  std::filesystem::create_directories(path.parent_path());
  auto tmp = path;
  tmp += ".building";
  std::filesystem::remove(tmp);
  auto start = std::chrono::steady_clock::now();
  {
    schema::init_db(tmp);
    db::connection conn(tmp);
    auto words = vocabulary(5000);
    std::mt19937 rng(42);
    // Zipf-like: the index of a word is drawn with weight 1/(rank+1).
    std::vector<double> weights;
    for (std::size_t i = 0; i < words.size(); ++i)
      weights.push_back(1.0 / static_cast<double>(i + 1));
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    conn.exec("BEGIN");
    auto file = conn.prepare(
        "INSERT INTO files (id, path, filename, mod_time, scanned) VALUES (?, ?, ?, 1.0, 1)");
    auto page =
        conn.prepare("INSERT INTO pages (rowid, file_id, page_num, content) VALUES (?, ?, ?, ?)");
    std::int64_t rare = 0;
    for (std::int64_t f = 1; f <= files; ++f) {
      std::string name = "doc" + std::to_string(f) + ".pdf";
      file.bind(1, f)
          .bind(2, "/bench/library/folder" + std::to_string(f % 100) + "/" + name)
          .bind(3, name)
          .run();
      file.reset();
      for (int p = 1; p <= synthetic_pages_per_file; ++p) {
        std::string text;
        std::size_t previous = words.size();
        for (int w = 0; w < 120; ++w) {
          std::size_t k = pick(rng);
          if (previous == 0 && k == 1) k = 2;  // "alpha beta" never occurs
          if (!text.empty()) text += ' ';
          text += words[k];
          previous = k;
        }
        if (++rare % 100'003 == 0) text += " quokka zanzibar";
        page.bind(1, (f << 20) | p).bind(2, f).bind(3, p).bind(4, text).run();
        page.reset();
      }
      if (f % 2000 == 0)
        std::cerr << "  built " << f * synthetic_pages_per_file << " pages, "
                  << seconds_since(start) << " s\n";
    }
    conn.exec("COMMIT");
    conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::filesystem::rename(tmp, path);
  std::cerr << "  synthetic index built in " << seconds_since(start) << " s\n";
}

}  // namespace velmora::bench

/*
 * Multiplies the per-reader and per-worker figures into budget lines. Eight readers without
 * recognition come to 32 + 64 + 192 + 32 + 32 + 64 = 416 MiB.
 */
#include "memory/memory_budget.hpp"

namespace velmora::memory {

std::vector<budget_line> indexing_budget(std::size_t readers, std::size_t ocr_workers) {
  std::vector<budget_line> lines = {
      {"start-up", base_bytes},
      {"readers' stores", readers * reader_store_bytes},
      {"readers' pages", readers * reader_working_bytes},
      {"read-ahead", readers * read_ahead_bytes_per_reader},
      {"writer", writer_bytes},
      {"allocator", allocator_bytes},
  };
  // Two workers add 2 * (96 + 8) = 208 MiB.
  if (ocr_workers > 0)
    lines.push_back({"recognition", ocr_workers * (ocr_worker_bytes + ocr_store_bytes)});
  return lines;
}

}  // namespace velmora::memory

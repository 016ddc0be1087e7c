#pragma once
// The reading history: one row per library path ever logged as opened, holding the time of its
// latest opening. Rows are never removed; only the listing is limited.

#include <filesystem>
#include <string_view>

#include "lists/list_entry.hpp"

namespace velmora::lists {

// Records that `library_path` was opened now, replacing its earlier row. An empty path stores
// nothing. Never throws: a database failure is ignored and nothing is stored.
void log_opened(const std::filesystem::path& db_path, std::string_view library_path) noexcept;

// The 50 most recently opened paths, newest first. Throws db::db_error on failure.
entry_list recent_history(const std::filesystem::path& db_path);

}  // namespace velmora::lists

#pragma once
// What the start-up upgrades of an older library read first: the library's version
// ("PRAGMA user_version", raised by each upgrade in turn) and whether it has a pages table.

#include <cstdint>

#include "common/database.hpp"

namespace velmora::indexing {

std::int64_t user_version(db::connection& conn);
bool has_pages_table(db::connection& conn);

}  // namespace velmora::indexing

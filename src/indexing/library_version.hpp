#pragma once
// What the start-up upgrades of an older library read first: the library's version
// ("PRAGMA user_version", raised by each upgrade in turn) and whether it has a pages table; and
// the write of those that mark files for reading again.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "db/database.hpp"

namespace velmora::indexing {

std::int64_t user_version(db::connection& conn);
bool has_pages_table(db::connection& conn);

// The write of an upgrade that marks files for reading again: in one immediate transaction,
// unless another start-up of the library has done it meanwhile (`due` is false for the version
// found then), marks each file of `ids` unindexed ("scanned" 0) and runs `write_version`.
// Returns the number of files marked, or nothing when the upgrade was not due. Throws
// db::db_error; nothing is changed then.
std::optional<std::int64_t> mark_unindexed_and_raise_version(
    db::connection& conn, const std::vector<std::int64_t>& ids,
    const std::function<bool(std::int64_t)>& due, std::string_view write_version);

}  // namespace velmora::indexing

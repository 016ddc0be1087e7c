#include "indexing/stored_text_upgrade.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "indexing/library_version.hpp"
#include "messages/message_line.hpp"
#include "text/character_properties.hpp"

namespace velmora::indexing {

namespace {

// A pragma takes no bound parameters: the version is a constant of this program.
constexpr std::string_view write_version = "PRAGMA user_version=1";
static_assert(reading_order_texts == 1, "write_version names the version");
// One row per page whose text holds a right-to-left character; the texts are tested inside
// SQLite, so that no page text is copied out.
constexpr std::string_view right_to_left_pages =
    "SELECT file_id FROM pages WHERE holds_right_to_left(content)";

// The ids of the files with a right-to-left page, in increasing order, each once. A file's pages
// follow one another in rowid order, so only a change of id needs storing.
std::vector<std::int64_t> right_to_left_files(db::connection& conn) {
  conn.define_predicate("holds_right_to_left",
                        [](std::string_view utf8) { return text::holds_rtl(utf8); });
  std::vector<std::int64_t> ids;
  auto query = conn.prepare(right_to_left_pages);
  while (query.step()) {
    const std::int64_t id = query.column_int64(0);
    if (ids.empty() || ids.back() != id) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

std::optional<std::int64_t> mark_right_to_left_files(db::connection& conn) {
  if (user_version(conn) >= reading_order_texts) return std::nullopt;
  // Read with no transaction open: the read holds no lock that writers wait for. A file that an
  // indexing run stores again meanwhile is marked all the same and only read once more.
  const std::vector<std::int64_t> ids =
      has_pages_table(conn) ? right_to_left_files(conn) : std::vector<std::int64_t>{};

  // Another start-up of the same library may have done it while this one read.
  return mark_unindexed_and_raise_version(
      conn, ids, [](std::int64_t version) { return version < reading_order_texts; }, write_version);
}

void upgrade_stored_texts(const std::filesystem::path& db_path) noexcept {
  try {
    db::connection conn(db_path);
    mark_right_to_left_files(conn);
  } catch (const std::exception& e) {
    messages::print_message_line("Stored Text Upgrade Error: ", e.what());
  }
}

}  // namespace velmora::indexing

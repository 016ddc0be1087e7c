#include "indexing/mark_order_upgrade.hpp"

#include <string_view>
#include <vector>

#include "indexing/library_version.hpp"
#include "messages/message_line.hpp"
#include "text/character_properties.hpp"

namespace velmora::indexing {

namespace {

// A pragma takes no bound parameters: the version is a constant of this program.
constexpr std::string_view write_version = "PRAGMA user_version=3";
static_assert(canonical_marks == 3, "write_version names the version");
// The texts are tested inside SQLite, so that no page text is copied out.
constexpr std::string_view pointed_files =
    "SELECT DISTINCT file_id FROM pages WHERE holds_right_to_left_mark(content)";

}  // namespace

std::optional<std::int64_t> mark_pointed_files(db::connection& conn) {
  if (user_version(conn) != canonical_marks - 1) return std::nullopt;
  // Read with no transaction open: the read holds no lock that writers wait for. A file that an
  // indexing run stores again meanwhile is marked all the same and only read once more.
  std::vector<std::int64_t> ids;
  if (has_pages_table(conn)) {
    conn.define_predicate("holds_right_to_left_mark", [](std::string_view utf8) {
      return text::holds_right_to_left_mark(utf8);
    });
    auto query = conn.prepare(pointed_files);
    while (query.step()) ids.push_back(query.column_int64(0));
  }

  // Another start-up of the same library may have done it while this one read.
  return mark_unindexed_and_raise_version(
      conn, ids, [](std::int64_t version) { return version == canonical_marks - 1; },
      write_version);
}

void upgrade_mark_order(const std::filesystem::path& db_path) noexcept {
  try {
    db::connection conn(db_path);
    mark_pointed_files(conn);
  } catch (const std::exception& e) {
    messages::print_message_line("Mark Order Upgrade Error: ", e.what());
  }
}

}  // namespace velmora::indexing

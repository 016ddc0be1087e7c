/*
 * Turns the rows of a path query into list entries, reading them all before the connection closes.
 */
#include "lists/list_entry.hpp"

#include "db/database.hpp"
#include "text/text_rules.hpp"

namespace velmora::lists {

entry_list read_entries(const std::filesystem::path& db_path, std::string_view sql) {
  db::connection conn(db_path);
  db::statement select = conn.prepare(sql);
  entry_list entries;
  while (select.step()) {
    std::string path = select.column_text(0);
    // Taken before `path` is moved from below.
    std::string name = text::display_name(path);
    entries.push_back({std::move(path), std::move(name)});
  }
  return entries;
}

}  // namespace velmora::lists

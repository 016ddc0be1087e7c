#include "lists/favorites.hpp"

#include "db/database.hpp"

namespace velmora::lists {

namespace {

constexpr std::string_view insert_favorite_sql = "INSERT INTO favorites (path) VALUES (?)";
constexpr std::string_view delete_favorite_sql = "DELETE FROM favorites WHERE path=?";
constexpr std::string_view select_favorites_sql = "SELECT path FROM favorites";

}  // namespace

bool toggle_favorite(const std::filesystem::path& db_path, std::string_view library_path) {
  db::connection conn(db_path);
  // The write lock is taken before the insert, waiting for the busy handler. A concurrent toggle
  // of the same path therefore runs wholly before or after this one and sees its result.
  db::transaction txn(conn, db::transaction::kind::immediate);

  bool added = true;
  try {
    conn.prepare(insert_favorite_sql).bind(1, library_path).run();
  } catch (const db::db_error& e) {
    if (!e.is_key_violation()) throw;
    // SQLite undoes only the failed statement; the transaction stays open for the delete.
    added = false;
  }
  if (!added) conn.prepare(delete_favorite_sql).bind(1, library_path).run();
  txn.commit();
  return added;
}

entry_list list_favorites(const std::filesystem::path& db_path) {
  return read_entries(db_path, select_favorites_sql);
}

}  // namespace velmora::lists

/*
 * Runs a phrase search over the stored pages: the query text is collapsed, quoted and bound to the
 * one fixed statement, and each row becomes a hit. A compile-time check ties the statement's
 * written LIMIT to search_limit, so changing one alone does not build.
 */
#include "indexing/full_text_search.hpp"

#include "db/database.hpp"
#include "text/text_rules.hpp"

namespace velmora::indexing {

namespace {

// True when `sql` ends in " LIMIT " followed by the decimal digits of `limit`.
constexpr bool ends_with_limit(std::string_view sql, std::size_t limit) {
  std::string digits;
  do {
    // Digits come lowest first, so each goes in front: 300 grows as "0", "00", "300".
    digits.insert(digits.begin(), static_cast<char>('0' + limit % 10));
    limit /= 10;
  } while (limit > 0);
  return sql.ends_with(" LIMIT " + digits);
}
static_assert(ends_with_limit(search_statement, search_limit),
              "the statement's LIMIT is the search limit");

}  // namespace

std::string quote_phrase(std::string_view text) {
  std::string quoted = "\"";
  for (char ch : text) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  quoted += '"';
  return quoted;
}

std::vector<search_hit> search(const std::filesystem::path& db_path, std::string_view q) {
  const std::string phrase = text::collapse_whitespace(q);
  db::connection conn(db_path);
  std::vector<search_hit> hits;
  try {
    auto query = conn.prepare(search_statement);
    query.bind(1, quote_phrase(phrase));
    while (query.step()) {
      search_hit hit;
      // Column numbers follow the SELECT list of search_statement.
      hit.path = query.column_text(0);
      hit.name = query.column_text(1);
      hit.folder = text::folder_label(hit.path);
      hit.page = query.column_int64(2);
      hit.snippet = query.column_text(3);
      hits.push_back(std::move(hit));
    }
  } catch (const std::exception&) {
    // Hits already read are dropped too, so a failure never gives a partial list.
    return {};
  }
  return hits;
}

}  // namespace velmora::indexing

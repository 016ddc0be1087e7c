#include "indexing/full_text_search.hpp"

#include "common/database.hpp"
#include "common/text.hpp"

namespace velmora::indexing {

namespace {

constexpr std::string_view search_statement =
    "SELECT f.path, f.filename, p.page_num, snippet(pages, 2, '', '', '...', 40) as snip\n"
    "               FROM pages p JOIN files f ON p.file_id = f.id WHERE p.content MATCH ? LIMIT "
    "300";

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

json search(const std::filesystem::path& db_path, std::string_view q) {
  const std::string phrase = collapse_whitespace(q);
  db::connection conn(db_path);
  json results = json::array();
  try {
    auto query = conn.prepare(search_statement);
    query.bind(1, quote_phrase(phrase));
    while (query.step()) {
      const std::string path = query.column_text(0);
      json result = json::object();
      result["path"] = path;
      result["name"] = query.column_text(1);
      result["folder"] = folder_label(path);
      result["page"] = query.column_int64(2);
      result["snippet"] = query.column_text(3);
      results.push_back(std::move(result));
    }
  } catch (const std::exception&) {
    return json::array();
  }
  return results;
}

}  // namespace velmora::indexing

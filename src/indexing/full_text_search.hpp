#pragma once
// Phrase search over the stored page texts.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::indexing {

// The most pages one search gives: it bounds the work of a search, the snippets computed and the
// size of the answer.
constexpr std::size_t search_limit = 300;

// The statement a search runs, with the quoted phrase as its one parameter. It asks for no order:
// the pages come as the database yields them, and its LIMIT is `search_limit`.
constexpr std::string_view search_statement =
    "SELECT f.path, f.filename, p.page_num, snippet(pages, 2, '', '', '...', 40) as snip\n"
    "               FROM pages p JOIN files f ON p.file_id = f.id WHERE p.content MATCH ? LIMIT "
    "300";

// One page that holds the phrase.
struct search_hit {
  std::string path;       // the document's library path
  std::string name;       // its file name, as `files` holds it
  std::string folder;     // the folder label of the path
  std::int64_t page = 0;  // counted from 1
  std::string snippet;    // the page's text around the match, "..." where text is left out

  bool operator==(const search_hit&) const = default;
};

// The user's text as one FTS5 phrase: every double quote doubled, the whole in double quotes,
// so that nothing in it acts as an operator.
std::string quote_phrase(std::string_view text);

// Finds the pages whose text holds `q` (whitespace normalised) as a phrase: at most
// `search_limit` hits, in the database's order; none when the query fails in any way. Throws
// db::db_error only when the database cannot be opened.
std::vector<search_hit> search(const std::filesystem::path& db_path, std::string_view q);

}  // namespace velmora::indexing

#pragma once
// Phrase search over the stored page texts.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/json_form.hpp"

namespace velmora::indexing {

// The user's text as one FTS5 phrase: every double quote doubled, the whole in double quotes,
// so that nothing in it acts as an operator.
std::string quote_phrase(std::string_view text);

// Finds the pages whose text holds `q` (whitespace normalised) as a phrase. Returns a JSON array
// of at most 300 objects {"path", "name", "folder", "page", "snippet"}, in the database's order;
// the empty array when the query fails in any way. Throws db::db_error only when the database
// cannot be opened.
json search(const std::filesystem::path& db_path, std::string_view q);

}  // namespace velmora::indexing

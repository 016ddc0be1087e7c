#pragma once
// The page's list of the library, "/library_list", read from the tree file. A tree file of
// 100,000 files is some 30 MB of JSON; the list needs only its flat list and whether the tree
// has a name, so it is read without building the rest.

#include <optional>
#include <string>
#include <string_view>

#include "json_form/json_form.hpp"

namespace velmora::server {

// The "/library_list" answer (see library_list_answer) for a parsed tree file, or for none
// (before the first scan: nothing listed, not ready). Flat-list entries that are not objects or
// whose "p" is not a text are left out; an "n" or "d" that is missing or null is "", another
// value that is not a text is its JSON text.
json library_list_of(const std::optional<json>& tree_file);

// The text of the same answer for the tree file text `tree_text`, byte for byte
// to_answer_text(library_list_of(json::parse(tree_text))), read in one pass without the parsed
// tree. Throws, as the parse would, when the text is not JSON or not UTF-8.
std::string library_list_text(std::string_view tree_text);

}  // namespace velmora::server

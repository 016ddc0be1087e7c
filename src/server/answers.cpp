/*
 * Turns plain result values into JSON trees, and JSON trees into the text of an answer. The
 * builders keep no state and call nothing of one another, so they can run in any order;
 * to_answer_text is the separate last step that serialises a finished tree. Nested answers are
 * built from the inside out, each finished inner array being moved into the object that holds it.
 */
#include "server/answers.hpp"

#include <utility>

namespace velmora::server {

// An indent of -1 puts everything on one line, and false leaves non-ASCII letters unescaped. The
// replace handler matters for text with broken bytes: the library's default, strict, would throw
// on them and the whole answer would be lost.
std::string to_answer_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json search_answer(const std::vector<indexing::search_hit>& hits) {
  // Starting from an explicit array makes an empty result serialise as [], where a default json
  // value would give null.
  json results = json::array();
  for (const indexing::search_hit& hit : hits) {
    results.push_back(json{{"path", hit.path},
                           {"name", hit.name},
                           {"folder", hit.folder},
                           {"page", hit.page},
                           {"snippet", hit.snippet}});
  }
  return results;
}

json find_answer(const indexing::find_results& results) {
  json documents = json::array();
  for (const indexing::found_document& document : results.documents) {
    // Declared inside the loop because it is moved into its document below; each document needs a
    // fresh array.
    json pages = json::array();
    for (const indexing::found_page& page : document.pages) {
      pages.push_back(json{
          {"page", page.page}, {"snippet", page.snippet()}, {"snippet_parts", page.snippet_parts}});
    }
    documents.push_back(json{{"path", document.path},
                             {"name", document.name},
                             {"folder", document.folder},
                             {"page_count", document.page_count},
                             {"pages", std::move(pages)}});
  }
  json terms = json::array();
  for (const indexing::find_term& term : results.query.terms) {
    terms.push_back(
        json{{"text", term.text}, {"phrase", term.phrase}, {"excluded", term.excluded}});
  }
  // A braced list whose elements are all pairs led by a string becomes an object, so the inner
  // json around "terms" is an object with one key, not an array.
  return json{{"total_pages", results.total_pages}, {"total_documents", results.total_documents},
              {"documents", std::move(documents)},  {"query", json{{"terms", std::move(terms)}}},
              {"ranked", results.fully_ranked},     {"exact_totals", results.exact_totals}};
}

json find_status_answer(const indexing::page_words_build_snapshot& record) {
  return json{{"is_building", record.is_building},
              {"done", record.done},
              {"built_pages", record.built_pages},
              {"total_pages", record.total_pages}};
}

json index_status_answer(const indexing::indexer_snapshot& record) {
  return json{{"is_indexing", record.is_indexing},
              {"total_files", record.total_files},
              {"processed", record.processed},
              {"current", record.current},
              {"done", record.done},
              {"stop_flag", record.stop_flag}};
}

json reset_answer(const indexing::reset_outcome& outcome) {
  if (outcome.ok()) return json{{"status", "ok"}};
  // Dereferencing failure relies on an outcome that is not ok() carrying its text.
  return json{{"status", "error"}, {"message", *outcome.failure}};
}

json scan_status_answer(const library::scan_snapshot& record) {
  return json{{"is_scanning", record.is_scanning},
              {"total_files", record.total_files},
              {"done", record.done}};
}

json init_answer(const settings::known_settings& values) {
  return json{{"paths", values.root_paths}, {"theme_mode", values.theme_mode}};
}

json tree_answer(std::optional<json> tree_file) {
  // The parameter is this function's own value, so its content can be moved out; it is passed on
  // without a check of its shape.
  if (tree_file) return std::move(*tree_file);
  // Before the first scan: a tree of no name and no type, only its empty children.
  return json{{"tree", json{{"children", json::array()}}}, {"flat", json::array()}};
}

json language_answer(const std::string& tag) {
  // Both branches are wrapped in json because the conditional operator needs one common type.
  return json{{"language", tag.empty() ? json(nullptr) : json(tag)}};
}

json hits_answer(const std::vector<documents::hit_place>& hits) {
  json answer = json::array();
  for (const documents::hit_place& hit : hits) {
    // The box holds two corners, the answer one corner and a size: x0 = 10 and x1 = 60 give x 10
    // and width 50.
    answer.push_back(json{{"page", hit.page},
                          {"x", hit.box.x0},
                          {"y", hit.box.y0},
                          {"width", hit.box.x1 - hit.box.x0},
                          {"height", hit.box.y1 - hit.box.y0},
                          {"page_width", hit.page_width},
                          {"page_height", hit.page_height}});
  }
  return answer;
}

json listing_answer(const lists::entry_list& entries) {
  json out = json::array();
  // Duplicate entries are kept as they stand.
  for (const auto& entry : entries) out.push_back(json{{"path", entry.path}, {"name", entry.name}});
  return out;
}

}  // namespace velmora::server

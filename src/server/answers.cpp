#include "server/answers.hpp"

#include <utility>

namespace velmora::server {

std::string to_answer_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json search_answer(const std::vector<indexing::search_hit>& hits) {
  json results = json::array();
  for (const indexing::search_hit& hit : hits) {
    json result = json::object();
    result["path"] = hit.path;
    result["name"] = hit.name;
    result["folder"] = hit.folder;
    result["page"] = hit.page;
    result["snippet"] = hit.snippet;
    results.push_back(std::move(result));
  }
  return results;
}

json index_status_answer(const indexing::indexer_snapshot& record) {
  json answer = json::object();
  answer["is_indexing"] = record.is_indexing;
  answer["total_files"] = record.total_files;
  answer["processed"] = record.processed;
  answer["current"] = record.current;
  answer["done"] = record.done;
  answer["stop_flag"] = record.stop_flag;
  return answer;
}

json reset_answer(const indexing::reset_outcome& outcome) {
  json answer = json::object();
  if (outcome.ok()) {
    answer["status"] = "ok";
  } else {
    answer["status"] = "error";
    answer["message"] = *outcome.failure;
  }
  return answer;
}

json scan_status_answer(const library::scan_snapshot& record) {
  return json{
      {"is_scanning", record.is_scanning}, {"total_files", record.total_files}, {"done", record.done}};
}

json init_answer(const settings::known_settings& values) {
  json answer = json::object();
  answer["paths"] = values.root_paths;
  answer["theme_mode"] = values.theme_mode;
  return answer;
}

json tree_answer(std::optional<json> tree_file) {
  if (tree_file) return std::move(*tree_file);
  // Before the first scan: a tree of no name and no type, only its empty children.
  return json{{"tree", json{{"children", json::array()}}}, {"flat", json::array()}};
}

json listing_answer(const lists::entry_list& entries) {
  json out = json::array();
  for (const auto& entry : entries) out.push_back(json{{"path", entry.path}, {"name", entry.name}});
  return out;
}

}  // namespace velmora::server

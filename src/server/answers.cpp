#include "server/answers.hpp"

#include <map>
#include <unordered_set>
#include <utility>

namespace velmora::server {

std::string to_answer_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json search_answer(const std::vector<indexing::search_hit>& hits) {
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
  if (tree_file) return std::move(*tree_file);
  // Before the first scan: a tree of no name and no type, only its empty children.
  return json{{"tree", json{{"children", json::array()}}}, {"flat", json::array()}};
}

json library_list_answer(bool ready, const std::vector<listed_file>& files) {
  json folders = json::array();
  json labels = json::array();
  json listed = json::array();
  std::unordered_set<std::string_view> seen;
  seen.reserve(files.size());
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> folder_index;
  // Files of one folder mostly come one after the other.
  std::pair<std::string_view, std::string_view> last_folder;
  std::size_t last_index = 0;
  for (const listed_file& file : files) {
    const std::string_view path = file.path;
    if (!seen.insert(path).second) continue;
    const std::size_t cut = path.rfind('/');
    const std::size_t rest_at = cut == std::string_view::npos ? 0 : cut + 1;
    const std::pair<std::string_view, std::string_view> folder{path.substr(0, rest_at), file.label};
    if (folder_index.empty() || folder != last_folder) {
      const auto [at, added] = folder_index.try_emplace(folder, folder_index.size());
      if (added) {
        folders.push_back(folder.first);
        labels.push_back(folder.second);
      }
      last_folder = folder;
      last_index = at->second;
    }
    listed.push_back(last_index);
    const std::string_view rest = path.substr(rest_at);
    if (file.name == rest) {
      listed.push_back(file.name);
    } else {
      listed.push_back(json::array({file.name, rest}));
    }
  }
  return json{{"ready", ready},
              {"folders", std::move(folders)},
              {"labels", std::move(labels)},
              {"files", std::move(listed)}};
}

json language_answer(const std::string& tag) {
  return json{{"language", tag.empty() ? json(nullptr) : json(tag)}};
}

json hits_answer(const std::vector<documents::hit_place>& hits) {
  json answer = json::array();
  for (const documents::hit_place& hit : hits) {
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
  for (const auto& entry : entries) out.push_back(json{{"path", entry.path}, {"name", entry.name}});
  return out;
}

}  // namespace velmora::server

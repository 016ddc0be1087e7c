#pragma once
// A short text of a library tree's shape for test expectations: files by name, folders as
// name[children], siblings joined by ", ".

#include <string>

#include "json_form/json_form.hpp"

namespace velmora::testing {

inline std::string tree_shape(const json& node) {
  std::string out;
  for (const json& child : node.at("children")) {
    if (!out.empty()) out += ", ";
    out += child.at("name").get<std::string>();
    if (child.at("type") == "folder") out += "[" + tree_shape(child) + "]";
  }
  return out;
}

}  // namespace velmora::testing

#include "server/routing.hpp"

#include <string>

#include "server/answers.hpp"

namespace velmora::server {

std::optional<std::string> request::query(std::string_view name) const {
  const std::string key(name);
  if (!http.has_param(key)) return std::nullopt;
  // httplib keeps repeated parameters in arrival order; the first one counts.
  return http.get_param_value(key, 0);
}

void send_json(httplib::Response& res, const json& value) {
  res.status = 200;
  res.set_content(to_answer_text(value), "application/json");
}

void send_text(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/html; charset=utf-8");
}

}  // namespace velmora::server

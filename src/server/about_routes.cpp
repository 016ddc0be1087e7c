/*
 * Sends the program's version as JSON, reading neither the context nor the request.
 */
#include "server/about_routes.hpp"

#include "server/answers.hpp"
#include "server/version.hpp"

namespace velmora::server {

void about(app_context&, const request&, httplib::Response& res) {
  send_json(res, about_answer(velmora_version));
}

}  // namespace velmora::server

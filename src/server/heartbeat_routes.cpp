/*
 * Records the heartbeat in the context's status first, then answers with a fixed JSON object.
 */
#include "server/heartbeat_routes.hpp"

#include "server/server_status.hpp"

namespace velmora::server {

void heartbeat(app_context& context, const request&, httplib::Response& res) {
  context.status->record_heartbeat();
  send_json(res, json{{"status", "ok"}});
}

}  // namespace velmora::server

#pragma once
// The heartbeat route, through which the page reports that it is still open.

#include "server/routing.hpp"

namespace velmora::server {

// GET "/heartbeat": stores a fresh clock reading in server_status, answers {"status": "ok"}.
void heartbeat(app_context& context, const request& in, httplib::Response& res);

}  // namespace velmora::server

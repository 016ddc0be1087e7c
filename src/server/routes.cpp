#include "server/routes.hpp"

#include "server/heartbeat_routes.hpp"
#include "server/page_routes.hpp"

namespace velmora::server {

namespace {

// Path            Method             Handler      Path matching        HEAD
constexpr route routes[] = {
    {"/",          http_method::get,  index},
    {"/heartbeat", http_method::get,  heartbeat},
    {"/static/",   http_method::get,  static_file, path_match::prefix,  true},
};

}  // namespace

std::span<const route> route_table() { return routes; }

}  // namespace velmora::server

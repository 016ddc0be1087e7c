#include "server/routes.hpp"

#include "server/heartbeat_routes.hpp"
#include "server/page_routes.hpp"
#include "server/settings_routes.hpp"

namespace velmora::server {

namespace {

//   Path             Method             Handler       Path matching        HEAD
constexpr route routes[] = {
    {"/",             http_method::get,  index},
    {"/heartbeat",    http_method::get,  heartbeat},
    {"/update_paths", http_method::post, update_paths},
    {"/save_prefs",   http_method::post, save_prefs},
    {"/get_init",     http_method::get,  get_init},
    {"/static/",      http_method::get,  static_file,  path_match::prefix,  true},
};

}  // namespace

std::span<const route> route_table() { return routes; }

}  // namespace velmora::server

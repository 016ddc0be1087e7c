#include "server/routes.hpp"

#include "server/heartbeat_routes.hpp"
#include "server/indexing_routes.hpp"
#include "server/page_routes.hpp"

namespace velmora::server {

namespace {

//   Path              Method             Handler           Path matching        HEAD
constexpr route routes[] = {
    {"/",              http_method::get,  index},
    {"/heartbeat",     http_method::get,  heartbeat},
    {"/index_start",   http_method::get,  index_start},
    {"/index_stop",    http_method::get,  index_stop},
    {"/index_status",  http_method::get,  get_index_status},
    {"/clear_index",   http_method::get,  clear_index},
    {"/search",        http_method::get,  search},
    {"/static/",       http_method::get,  static_file,      path_match::prefix,  true},
};

}  // namespace

std::span<const route> route_table() { return routes; }

}  // namespace velmora::server

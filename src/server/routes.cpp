#include "server/routes.hpp"

#include "server/document_routes.hpp"
#include "server/heartbeat_routes.hpp"
#include "server/page_routes.hpp"

namespace velmora::server {

namespace {

// Path               Method             Handler       Path matching        HEAD
constexpr route routes[] = {
    {"/",             http_method::get,  index},
    {"/heartbeat",    http_method::get,  heartbeat},
    {"/pdf",          http_method::get,  get_pdf},
    {"/preview_page", http_method::get,  preview_page},
    {"/static/",      http_method::get,  static_file,  path_match::prefix,  true},
};

}  // namespace

std::span<const route> route_table() { return routes; }

}  // namespace velmora::server

#pragma once
// What the page tells the user about the program itself.

#include "server/routing.hpp"

namespace velmora::server {

// GET "/about": {"version": Velmora's version, as the file VERSION of the source gives it}.
void about(app_context& context, const request& req, httplib::Response& res);

}  // namespace velmora::server

#pragma once
// The folder picker route, through which the user chooses a root folder in the desktop's own
// dialog.

#include "server/routing.hpp"

namespace velmora::server {

// GET "/browse": runs the folder picker and waits, without a time limit, until the user closes
// its dialog; answers {"status": "ok", "path": ...} with the chosen folder, or {"status":
// "cancel"} on a cancel and on every failure. Other requests are served meanwhile.
void browse(app_context& context, const request& in, httplib::Response& res);

}  // namespace velmora::server

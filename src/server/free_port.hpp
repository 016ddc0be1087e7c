#pragma once

namespace velmora::server {

constexpr int fallback_port = 5000;

// A TCP port that is free on 127.0.0.1 at this moment, as the system assigns one to a probe
// socket bound to port 0; 5000 when the probe fails. Nothing holds the port afterwards.
int get_free_port();

}  // namespace velmora::server

#pragma once

namespace velmora::server {

// The whole run: data locations and folders, the data folder's lock (a start that finds another
// run serving the folder opens that run's page instead and ends), the HTTP interface and the
// shared records, then schema, settings, port, watchdog, browser launcher and serving. A failed
// step prints "CRITICAL ERROR: {e}". Every end of the run exits with status 0.
[[noreturn]] void run_velmora();

}  // namespace velmora::server

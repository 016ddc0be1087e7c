#pragma once
// The heartbeat watchdog: the process lives only as long as the page keeps reporting.

#include "server/server_status.hpp"

namespace velmora::server {

constexpr double watchdog_cycle_seconds = 2.0;
constexpr double grace_period_seconds = 10.0;
constexpr double heartbeat_timeout_seconds = 5.0;
// When no browser window could be opened, the user is told the address and has to open it
// by hand: the first heartbeat may take this long. Once one has come, the rules above hold.
constexpr double unattended_first_heartbeat_seconds = 15.0 * 60.0;

// True when a check at `now` finds the page gone: the grace period since `start_time` is over
// (exactly 10 s counts as over) and more than 5 s have passed since `last_heartbeat`.
bool heartbeat_lost(double start_time, double last_heartbeat, double now);

// The same test on the record: after a failed launch and before the first heartbeat, the page
// counts as lost only once `unattended_first_heartbeat_seconds` have passed since `start_time`.
bool page_lost(const server_status& status, double now);

// Never returns: every 2 s it checks the record, and once the heartbeat is lost it ends the
// process at once with status 0, without any clean-up.
[[noreturn]] void monitor_shutdown(const server_status& status);

}  // namespace velmora::server

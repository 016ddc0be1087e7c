#pragma once
// The route table of the whole program.

#include <span>

#include "server/routing.hpp"

namespace velmora::server {

// Every route the server answers, in one table; registered once at start-up.
std::span<const route> route_table();

}  // namespace velmora::server

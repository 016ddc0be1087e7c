#pragma once
// The answer of the HTTP boundary to a request it refuses or a handler that fails: the status
// and its name, nothing about the failure.

#include <string>
#include <string_view>

namespace velmora::server {

// The reason phrase of an error status that the boundary answers ("Not Found"); "Error" for
// any other.
std::string_view reason_phrase(int status);

// The generic error page of `status`, as HTML.
std::string error_page(int status);

}  // namespace velmora::server

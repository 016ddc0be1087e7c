#pragma once
// The page route "/" and the static files under /static/.

#include <filesystem>
#include <optional>
#include <string_view>

#include "server/routing.hpp"

namespace velmora::server {

// GET "/": index.html from the template folder, read afresh for every request, with the cookie
// that hands the page its token when the client may have it (routing.hpp). A missing or
// unreadable file throws, which the boundary answers with 500.
void index(app_context& context, const request& in, httplib::Response& res);

// GET /static/...: the file of that relative path inside the static folder, or 404.
void static_file(app_context& context, const request& in, httplib::Response& res);

// The file that a percent-decoded relative path names inside `folder`, or nothing when the
// path is empty, holds a backslash, a NUL, a colon, an empty, "." or ".." segment, is absolute,
// or resolves (through links) to a place outside `folder`.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& folder,
                                                    std::string_view relative);

}  // namespace velmora::server

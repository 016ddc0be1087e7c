#include "server/page_routes.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include "os/path_text.hpp"
#include "server/file_sender.hpp"

namespace velmora::server {

namespace {

constexpr std::string_view static_prefix = "/static/";

// The page may load only what this server sends; the built-in PDF viewer runs in an object or
// frame of the same origin.
constexpr std::string_view page_policy = "default-src 'self'; object-src 'self'; frame-src 'self'";

// True when `inner` is `outer` or lies below it; both must be canonical.
bool lies_within(const std::filesystem::path& outer, const std::filesystem::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& folder,
                                                    std::string_view relative) {
  // A backslash separates folders on Windows and a colon starts a drive or a stream there, so
  // neither is accepted on any system.
  if (relative.empty() || relative.front() == '/' ||
      relative.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string_view segment = relative.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    start = slash + 1;
  }
  std::error_code error;
  const std::filesystem::path root = std::filesystem::canonical(folder, error);
  if (error) return std::nullopt;
  const std::filesystem::path target =
      std::filesystem::weakly_canonical(root / os::path_from_utf8(relative), error);
  if (error || target == root || !lies_within(root, target)) return std::nullopt;
  return target;
}

void index(app_context& context, const request& asked, httplib::Response& res) {
  const std::filesystem::path page = context.locations.TEMPLATE_FOLDER / "index.html";
  std::ifstream in(page, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + os::utf8_string(page));
  std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + os::utf8_string(page));
  res.set_header("Content-Security-Policy", std::string(page_policy));
  res.set_header("Cache-Control", "no-store");
  // The page's token, for every request the page makes from now on, reloads included.
  if (asked.page_cookie) {
    if (const std::string cookie = asked.page_cookie(); !cookie.empty()) {
      res.set_header("Set-Cookie", cookie);
    }
  }
  send_text(res, 200, html);
}

void static_file(app_context& context, const request& in, httplib::Response& res) {
  const std::string_view path = in.http.path;
  const auto file =
      resolve_inside(context.locations.STATIC_FOLDER, path.substr(static_prefix.size()));
  if (file) {
    res.set_header("Cache-Control", "no-cache");
    if (send_file(in.http, res, *file, media_type_for(*file))) return;
    res.headers.clear();
  }
  res.status = 404;
}

}  // namespace velmora::server

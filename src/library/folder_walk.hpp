#pragma once
// The walk of one root folder, apart from what a scan does with what it finds: which entries
// count as PDFs, how library paths are built, and the top-down walk in the system's listing
// order. Needs no database, so it can be built and run on its own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::library {

// What a walk reports, in walk order.
class folder_visitor {
 public:
  virtual ~folder_visitor() = default;
  // A PDF in the folder whose library path is `folder_path`: `name` as the system lists it, and
  // the file's modification time in seconds since the Unix epoch, fractions included.
  virtual void pdf_found(const std::string& folder_path, const std::string& name,
                         double mod_time) = 0;
  // Every entry of the folder `folder_path` has been handled; its subfolders come next.
  virtual void folder_done(const std::string& folder_path) = 0;
};

// Walks one root, given as the settings write it. When nothing exists at the root as written,
// walks nothing and returns nothing. Otherwise walks the normalised root top-down: the PDFs of
// each folder in listing order (never sorted), then `folder_done`, then each subfolder in
// listing order. Symbolic links to folders (on Windows also junctions) are not followed, except
// the root itself; a link to a file counts with its target's time, and one that leads nowhere
// is passed over. A folder that cannot be listed is passed over silently with all below it, and
// a root that is a file yields nothing. Returns the normalised root.
std::optional<std::string> walk_root(std::string_view written_root, folder_visitor& visitor);

// How a system reads two separators at the start of a path: on Windows they begin a network
// root (\\server\share), elsewhere they are one separator, as any run of them.
enum class path_system { posix, windows };
#ifdef _WIN32
inline constexpr path_system native_path_system = path_system::windows;
#else
inline constexpr path_system native_path_system = path_system::posix;
#endif

// The normalised form of a root as the settings write it: '/' and '\' both separate, runs of
// separators become one, "." components go, ".." removes the component before it, a trailing
// separator goes unless it follows a drive ("C:/") or is the whole root ("/"), and every
// backslash becomes a forward slash. Letter case is kept. On Windows a root that begins with
// exactly two separators and a name is a network root: it keeps its two separators ("//"), and
// ".." never climbs above its server and share.
std::string normalise_root(std::string_view root, path_system system = native_path_system);
// Each of `roots` normalised, in order.
std::vector<std::string> normalise_roots(const std::vector<std::string>& roots);

// `folder` and `name` joined by one forward slash, or directly when the folder ends in one
// (a drive root such as "C:/" or "/").
std::string join_library_path(std::string_view folder, std::string_view name);

// True when a name ends in ".pdf" in any letter case.
bool has_pdf_extension(std::string_view name);

#ifdef _WIN32
// The name under which the system is asked about a folder of the walk: backslashes, and for a
// path on a drive the "\\?\" prefix, which lifts the limit of 260 characters. Library paths
// never carry it. Nothing when the text is not UTF-8.
std::optional<std::wstring> system_path(std::string_view folder_path);
#endif

}  // namespace velmora::library

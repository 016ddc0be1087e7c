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
  // The folder `folder_path` (the root itself, or a folder below it) exists but could not be
  // listed, for want of permission or because its listing broke off: it is passed over with all
  // below it. A folder that went away between its parent's listing and its own is not reported.
  virtual void folder_unlistable(const std::string& folder_path) { (void)folder_path; }
};

// True when something exists at the root as the settings write it: the test a walk begins with.
// On Linux, a mount point of the system's table of file systems with nothing mounted there counts
// as nothing (mount_points.hpp).
bool root_present(std::string_view written_root);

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
// The roots as the library paths begin with them: each of `roots` as walked (roots_as_walked)
// and normalised, in order.
std::vector<std::string> normalise_roots(const std::vector<std::string>& roots);

// `folder` and `name` joined by one forward slash, or directly when the folder ends in one
// (a drive root such as "C:/" or "/").
std::string join_library_path(std::string_view folder, std::string_view name);

// The roots as a walk takes them, in their order: a root whose normalised form names the same
// folder as an earlier one's under another spelling, as the system compares paths, is taken in
// the earlier one's written form, so that both give the same library paths. On Windows letter
// case is ignored ("D:\Books" and "d:\books\" are one root); elsewhere names differ by case and
// nothing changes.
std::vector<std::string> roots_as_walked(std::vector<std::string> written_roots);

// True when two normalised roots name one folder as the system compares paths: on Windows
// without regard to letter case, by the system's own ordinal comparison; elsewhere exactly.
bool same_folder(std::string_view a, std::string_view b);

// True when the library path `path` lies below the folder `folder` (a normalised root or a
// folder's library path): it begins with the folder and a forward slash, or with the folder
// itself when that ends in one ("C:/", "/").
bool lies_inside(std::string_view path, std::string_view folder);

// True when a name ends in ".pdf" in any letter case.
bool has_pdf_extension(std::string_view name);

}  // namespace velmora::library

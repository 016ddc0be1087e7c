#include "library/folder_walk.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#ifdef _WIN32
#include "os/system_path.hpp"
#include "os/windows_api.hpp"

#include <cstdint>
#else
#include <cerrno>
#include <fstream>
#include <iterator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "library/mount_points.hpp"
#include "os/path_text.hpp"
#include "text/text_rules.hpp"

namespace velmora::library {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

#ifdef _WIN32

// A file time (100 ns ticks since 1601) as seconds since the Unix epoch. Whole seconds and the
// rest are converted apart, so that the fraction keeps every digit a double can hold.
double unix_seconds(const FILETIME& time) {
  constexpr std::int64_t ticks_per_second = 10'000'000;
  constexpr std::int64_t unix_epoch_ticks = 11'644'473'600 * ticks_per_second;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  const std::int64_t since_epoch = static_cast<std::int64_t>(ticks) - unix_epoch_ticks;
  return static_cast<double>(since_epoch / ticks_per_second) +
         static_cast<double>(since_epoch % ticks_per_second) * 1e-7;
}

// Symbolic links and junctions are name surrogates: entries that stand for another one. Other
// reparse points, such as the placeholders of files kept in the cloud, are real files and
// folders. A listing may leave the tag out (0 is no valid tag; Wine does so for the symbolic
// links of the file system below it): such an entry is taken for a link.
bool is_link(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag);
}

std::wstring join_system_path(const std::wstring& folder, std::wstring_view name) {
  std::wstring out = folder;
  if (!out.empty() && out.back() != L'\\') out += L'\\';
  out += name;
  return out;
}

// The modification time of the file a link leads to; nothing when it leads nowhere or to a
// folder.
std::optional<double> link_target_time(const std::wstring& link) {
  const HANDLE file = CreateFileW(link.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!read || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  return unix_seconds(info.ftLastWriteTime);
}

struct find_closer {
  void operator()(HANDLE find) const { FindClose(find); }
};

// Walks the folder that the system knows as `system_folder` and everything below it, top-down:
// its files first, in listing order, then each subfolder in listing order. A folder that cannot
// be listed is passed over with all below it.
void walk_folder(folder_visitor& visitor, const std::wstring& system_folder,
                 const std::string& folder_path) {
  struct listed {
    std::wstring name;
    DWORD attributes;
    DWORD reparse_tag;
    FILETIME written;
  };
  std::vector<listed> entries;
  WIN32_FIND_DATAW data{};
  const HANDLE find =
      FindFirstFileExW(join_system_path(system_folder, L"*").c_str(), FindExInfoBasic, &data,
                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    // A drive root with nothing on it lists nothing at all, not even "." and "..".
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
      // A folder that went away meanwhile is gone, not unlistable.
      if (error != ERROR_PATH_NOT_FOUND) visitor.folder_unlistable(folder_path);
      return;
    }
  } else {
    const std::unique_ptr<void, find_closer> closer(find);
    do {
      const std::wstring_view name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      entries.push_back(
          {std::wstring(name), data.dwFileAttributes, data.dwReserved0, data.ftLastWriteTime});
    } while (FindNextFileW(find, &data));
    // The listing broke off: the folder counts as not listable.
    if (GetLastError() != ERROR_NO_MORE_FILES) {
      visitor.folder_unlistable(folder_path);
      return;
    }
  }

  struct subfolder {
    const std::wstring* system_name;
    std::string name;
  };
  std::vector<subfolder> subfolders;
  for (const listed& entry : entries) {
    // A name that no UTF-8 text can spell cannot become part of a library path.
    std::optional<std::string> name = os::from_wide(entry.name);
    if (!name) continue;
    const bool link = is_link(entry.attributes, entry.reparse_tag);
    if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (!link) subfolders.push_back({&entry.name, std::move(*name)});
      continue;  // a link to a folder: not walked, not a file
    }
    if (!has_pdf_extension(*name)) continue;
    // A link to a file counts with its target's time, as elsewhere; other entries carry their
    // time in the listing.
    const std::optional<double> mod_time =
        link ? link_target_time(join_system_path(system_folder, entry.name))
             : std::optional<double>(unix_seconds(entry.written));
    if (!mod_time) continue;
    visitor.pdf_found(folder_path, *name, *mod_time);
  }

  visitor.folder_done(folder_path);

  for (const subfolder& sub : subfolders) {
    walk_folder(visitor, join_system_path(system_folder, *sub.system_name),
                join_library_path(folder_path, sub.name));
  }
}

#else

struct dir_closer {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// An opening that failed because the folder is not there (any more) or is no folder, rather than
// because it cannot be listed.
bool went_away(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

double modification_time(const struct stat& info) {
  return static_cast<double>(info.st_mtim.tv_sec) +
         static_cast<double>(info.st_mtim.tv_nsec) * 1e-9;
}

// Walks the folder open at `fd` (taken over) and everything below it, top-down: its files first,
// in listing order, then each subfolder in listing order. Entries are opened relative to their
// folder, so no full path is ever handed to the system and deep trees do not hit its path
// length limit. A folder that cannot be opened or listed is passed over with all below it.
void walk_folder(folder_visitor& visitor, int fd, const std::string& folder_path) {
  const std::unique_ptr<DIR, dir_closer> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    visitor.folder_unlistable(folder_path);
    return;
  }
  struct listed {
    std::string name;
    unsigned char type;
  };
  std::vector<listed> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {  // the listing broke off: the folder counts as not listable
        visitor.folder_unlistable(folder_path);
        return;
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), entry->d_type});
  }

  const int folder_fd = ::dirfd(dir.get());
  std::vector<const std::string*> subfolders;
  for (const listed& entry : entries) {
    unsigned char type = entry.type;
    struct stat info {};
    bool have_info = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(folder_fd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(info.st_mode)) type = DT_DIR;
      else if (S_ISLNK(info.st_mode)) type = DT_LNK;
      else have_info = true;
    }
    if (type == DT_DIR) {
      subfolders.push_back(&entry.name);
      continue;
    }
    if (!has_pdf_extension(entry.name)) continue;
    // Follows a symbolic link: a link to a file counts with its target's time. When the time
    // cannot be read (the file went, or a link leads nowhere) the file is passed over.
    if (!have_info && ::fstatat(folder_fd, entry.name.c_str(), &info, 0) != 0) continue;
    if (S_ISDIR(info.st_mode)) continue;  // a link to a folder: not walked, not a file
    visitor.pdf_found(folder_path, entry.name, modification_time(info));
  }

  visitor.folder_done(folder_path);

  for (const std::string* name : subfolders) {
    const int sub_fd =
        ::openat(folder_fd, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::string sub_path = join_library_path(folder_path, *name);
    if (sub_fd < 0) {
      if (!went_away(errno)) visitor.folder_unlistable(sub_path);
      continue;
    }
    walk_folder(visitor, sub_fd, sub_path);
  }
}

#endif

}  // namespace

#ifdef _WIN32

bool root_present(std::string_view written_root) {
  if (written_root.find('\0') != std::string_view::npos) return false;
  const std::optional<std::wstring> written = os::to_wide(written_root);
  if (!written || written->empty()) return false;
  if (GetFileAttributesW(written->c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // A root longer than the system takes without the \\?\ form is known by its normalised form.
  const std::optional<std::wstring> system = os::system_path(normalise_root(written_root));
  return system && GetFileAttributesW(system->c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool same_folder(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const std::optional<std::wstring> wide_a = os::to_wide(a), wide_b = os::to_wide(b);
  if (!wide_a || !wide_b) return false;
  // How the system itself compares file names: code unit by code unit through its upper-case
  // table, whatever the user's language.
  return CompareStringOrdinal(wide_a->c_str(), static_cast<int>(wide_a->size()), wide_b->c_str(),
                              static_cast<int>(wide_b->size()), TRUE) == CSTR_EQUAL;
}

std::optional<std::string> walk_root(std::string_view written_root, folder_visitor& visitor) {
  // The existence test uses the root as the settings write it; the walk its normalised form.
  if (!root_present(written_root)) return std::nullopt;
  std::string root = normalise_root(written_root);
  const std::optional<std::wstring> system = os::system_path(root);
  const DWORD attributes =
      system ? GetFileAttributesW(system->c_str()) : DWORD{INVALID_FILE_ATTRIBUTES};
  // The root itself may be a link to a folder: listing it follows the link.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    walk_folder(visitor, *system, root);
  }
  return root;
}

#else

bool root_present(std::string_view written_root) {
  if (written_root.find('\0') != std::string_view::npos) return false;
  struct stat info {};
  if (::stat(std::string(written_root).c_str(), &info) != 0) return false;
  // The mount point of a drive or share that the system's table mounts, with nothing mounted
  // there now, is the empty folder it leaves behind.
  std::ifstream table{std::string(file_systems_table)};
  if (!table) return true;
  const std::string text{std::istreambuf_iterator<char>(table), std::istreambuf_iterator<char>()};
  return !unmounted_mount_point(normalise_root(written_root), mount_points_of(text));
}

bool same_folder(std::string_view a, std::string_view b) { return a == b; }

std::optional<std::string> walk_root(std::string_view written_root, folder_visitor& visitor) {
  // The existence test uses the root as the settings write it; the walk its normalised form.
  if (!root_present(written_root)) return std::nullopt;
  std::string root = normalise_root(written_root);
  // The root itself may be a symbolic link to a folder: it is followed.
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) walk_folder(visitor, fd, root);
  else if (!went_away(errno)) visitor.folder_unlistable(root);
  return root;
}

#endif

std::string normalise_root(std::string_view root, path_system system) {
  std::string drive;
  if (root.size() >= 2 && is_drive_letter(root[0]) && root[1] == ':') {
    drive = std::string(root.substr(0, 2));
    root.remove_prefix(2);
  }
  const bool absolute = !root.empty() && is_separator(root[0]);
  // \\server\share\...: the server and the share are the root, which ".." cannot leave.
  const bool network = system == path_system::windows && drive.empty() && root.size() > 2 &&
                       is_separator(root[0]) && is_separator(root[1]) && !is_separator(root[2]);
  const std::size_t fixed = network ? 2 : 0;
  std::vector<std::string_view> components;
  std::size_t start = 0;
  // \\?\ and \\.\ begin the system's own names (\\?\C:\..., \\.\UNC\...): the mark stays.
  if (network && (root[2] == '?' || root[2] == '.') &&
      (root.size() == 3 || is_separator(root[3]))) {
    components.push_back(root.substr(2, 1));
    start = 3;
  }
  while (start <= root.size()) {
    std::size_t end = start;
    while (end < root.size() && !is_separator(root[end])) ++end;
    const std::string_view component = root.substr(start, end - start);
    if (component.empty() || component == ".") {
      // runs of separators and single dots leave nothing
    } else if (component == "..") {
      if (components.size() > fixed && components.back() != "..") {
        components.pop_back();
      } else if (!absolute) {
        components.push_back(component);  // nothing left to climb out of in a relative root
      }
    } else {
      components.push_back(component);
    }
    start = end + 1;
  }
  std::string out = drive;
  if (network) out += '/';
  if (absolute) out += '/';
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) out += '/';
    out += components[i];
  }
  if (out.empty()) out.push_back('.');
  return out;
}

std::vector<std::string> normalise_roots(const std::vector<std::string>& roots) {
  std::vector<std::string> normalised;
  normalised.reserve(roots.size());
  for (const std::string& root : roots_as_walked(roots)) normalised.push_back(normalise_root(root));
  return normalised;
}

std::vector<std::string> roots_as_walked(std::vector<std::string> written_roots) {
  std::vector<std::string> normalised;
  normalised.reserve(written_roots.size());
  for (std::size_t i = 0; i < written_roots.size(); ++i) {
    normalised.push_back(normalise_root(written_roots[i]));
    for (std::size_t earlier = 0; earlier < i; ++earlier) {
      if (normalised[earlier] != normalised[i] && same_folder(normalised[earlier], normalised[i])) {
        written_roots[i] = written_roots[earlier];
        normalised[i] = normalised[earlier];
        break;
      }
    }
  }
  return written_roots;
}

std::string join_library_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.ends_with('/')) out += '/';
  out += name;
  return out;
}

bool lies_inside(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  if (folder.ends_with('/')) return path.size() > folder.size();
  return path.size() > folder.size() + 1 && path[folder.size()] == '/';
}

bool has_pdf_extension(std::string_view name) {
  return name.size() >= 4 && text::ascii_lower(name.substr(name.size() - 4)) == ".pdf";
}

}  // namespace velmora::library

#pragma once
// Folders where the system's table of file systems (/etc/fstab) mounts a drive or a share. When
// such a drive is not mounted, its mount point stays behind as an empty folder of the file system
// below it: a library folder there is away, not emptied.

#include <string>
#include <string_view>
#include <vector>

namespace velmora::library {

// Where the system's table of file systems is read from.
inline constexpr std::string_view file_systems_table = "/etc/fstab";

// The mount points that a table in the form of /etc/fstab names (the second field of each line
// that is not a comment, with its octal escapes such as \040 decoded), normalised as roots are;
// "none" and swap areas left out.
std::vector<std::string> mount_points_of(std::string_view table);

// True when `root` (normalised) is one of `mount_points` and nothing is mounted there now: the
// folder lies on the same file system as its parent. Never true on Windows, where a drive that is
// away takes its letter with it.
bool unmounted_mount_point(const std::string& root, const std::vector<std::string>& mount_points);

}  // namespace velmora::library

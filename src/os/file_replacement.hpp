#pragma once
// Files that must never be seen half-written, replaced as a whole: the settings file, the library
// tree and the compressed copies of its answers.

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace velmora::os {

// Replaces the file at `target` with `content` as a whole: the text goes to a temporary file in
// `temp_dir` (which must be on the same file system), is flushed to disk, and is renamed over the
// target. A reader or a crash sees either the old or the new content. Throws std::runtime_error
// when any step fails; the target is then left as it was.
// The temporary file is named "." + the target's name + ".velmora-partial-" + the writer's
// process id + "-" + a count, so that nothing but a temporary file of this program ever bears
// such a name.
void replace_file(const std::filesystem::path& target, std::string_view content,
                  const std::filesystem::path& temp_dir);

// Removes from `dir` the temporary files that `replace_file` left there in processes that ended
// before they renamed them (a process killed while it wrote), and those that earlier versions
// left for the targets named `old_targets` ("." + name + ".tmp." + process id + "." + count).
// Files of processes still running, and every other file, are left alone. Called at start-up,
// before this process writes any. Returns how many were removed; never throws.
std::size_t remove_leftover_temporaries(const std::filesystem::path& dir,
                                        std::initializer_list<std::string_view> old_targets);

}  // namespace velmora::os

#pragma once
// Whether a file that could not be opened may open later: the difference between a file that
// another program holds for a while and one that is damaged for good.

#include <filesystem>

namespace velmora::os {

// True when the file at `path` exists but cannot be opened and read at this moment: another
// program holds it (on Windows, open without sharing, or with a lock over its first bytes), or
// permission to read it is refused. Such a file may be read later; a file that is missing, or
// opens and reads, gives false.
bool held_from_reading(const std::filesystem::path& path);

}  // namespace velmora::os

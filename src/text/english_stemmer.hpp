#pragma once
// English word stems, so that a search for "index" also finds "indexing" and "indexes": the
// Porter2 ("English") stemming algorithm of the Snowball project, written out for lower-case
// ASCII words.

#include <string>
#include <string_view>

namespace velmora::text {

// The stem of a lower-case word. Words of two letters or less, and words with anything but the
// letters a to z, come back as they are.
std::string english_stem(std::string_view word);

}  // namespace velmora::text

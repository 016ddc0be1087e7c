#pragma once
// Filler in page texts: runs of dot leaders, rules of dashes or underscores, middle dots and
// ellipses, as tables of contents and forms are made of. A run is four or more such characters
// with nothing but spaces among them.

#include <string>
#include <string_view>

namespace velmora::text {

// The text with each run of filler replaced by one ellipsis (U+2026), a space on either side
// where the text goes on.
std::string collapse_filler(std::string_view text);

// The share of the text's characters, spaces left out, that stand in runs of filler: about a
// half on a table of contents with dot leaders, none on running text. 0 for an empty text.
double filler_share(std::string_view text);

}  // namespace velmora::text

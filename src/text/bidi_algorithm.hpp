#pragma once
// The rules of Unicode's bidirectional algorithm that a line without explicit embeddings needs:
// resolving the classes of weak and neutral characters (W1-W7, N1-N2), the implicit levels
// (I1-I2) and the reversal of runs (L2).
//
// The reading-order layer runs them over a line in visual order, left to right as drawn: the
// reversal then gives the reading order of a right-to-left line, with numbers and Latin runs
// inside it kept left to right.

#include <cstddef>
#include <vector>

#include "text/bidi_class.hpp"

namespace velmora::text {

// The embedding level of each character of one paragraph at `paragraph_level` (0 for left to
// right, 1 for right to left). There are no explicit embeddings, so levels are 0, 1 or 2.
// BN counts as a neutral.
std::vector<int> resolve_levels(const std::vector<bidi_class>& classes, int paragraph_level);

// The order of rule L2 for characters at `levels`: from the highest level down to the lowest
// odd one, every run at that level or above is reversed. Element i of the result is the index
// of the character that comes i-th.
std::vector<std::size_t> reordered(const std::vector<int>& levels);

}  // namespace velmora::text

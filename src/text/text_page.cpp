/*
 * Walks blocks, lines and glyphs in order and stops at the first right-to-left character; an empty
 * page gives false.
 */
#include "text/text_page.hpp"

#include "text/character_properties.hpp"

namespace velmora::text {

bool holds_rtl(const text_page& page) {
  for (const auto& block : page.blocks)
    for (const auto& line : block.lines)
      for (const auto& g : line.glyphs)
        if (is_rtl(g.c)) return true;
  return false;
}

}  // namespace velmora::text

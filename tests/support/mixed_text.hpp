#pragma once
// A text for tests of what compresses and fingerprints the tree's answers: lines of a JSON list of
// documents with Hebrew names, and now and then a stray byte, the same at every run.

#include <cstddef>
#include <string>

namespace velmora::testing {

// At least `size` bytes of such a text.
inline std::string mixed_text(std::size_t size) {
  std::string text;
  unsigned state = 12345;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += "{\"n\": \"Document ";
    text += std::to_string(state % 100000);
    text += " \xd7\x9e\xd7\xa1\xd7\x9e\xd7\x9a.pdf\"}, ";
    if (state % 7 == 0) text += std::string(1, static_cast<char>(state >> 24));
  }
  return text;
}

}  // namespace velmora::testing

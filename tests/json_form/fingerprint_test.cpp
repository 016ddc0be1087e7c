#include "json_form/fingerprint.hpp"

#include <string>

#include <gtest/gtest.h>

namespace velmora::json_form {
namespace {

std::string mixed_text(std::size_t size) {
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

TEST(fingerprint, fingerprints_tell_texts_apart) {
  const std::string text = mixed_text(50000);
  std::string changed = text;
  changed[1000] = changed[1000] == 'a' ? 'b' : 'a';
  EXPECT_EQ(content_fingerprint(text), content_fingerprint(std::string(text)));
  EXPECT_NE(content_fingerprint(text), content_fingerprint(changed));
  EXPECT_NE(content_fingerprint(text), content_fingerprint(text + " "));
  EXPECT_EQ(content_fingerprint("").substr(0, 2), "0 ");
}

}  // namespace
}  // namespace velmora::json_form

/*
 * Checks that content_fingerprint gives equal results for equal texts and different ones after a
 * one-byte edit or an added space.
 */
#include "json_form/fingerprint.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/mixed_text.hpp"

namespace velmora::json_form {
namespace {

using testing::mixed_text;

TEST(fingerprint, fingerprints_tell_texts_apart) {
  const std::string text = mixed_text(50000);
  std::string changed = text;
  // Writes whichever letter is not there already, so the copy differs whatever mixed_text
  // produced.
  changed[1000] = changed[1000] == 'a' ? 'b' : 'a';
  EXPECT_EQ(content_fingerprint(text), content_fingerprint(std::string(text)));
  EXPECT_NE(content_fingerprint(text), content_fingerprint(changed));
  EXPECT_NE(content_fingerprint(text), content_fingerprint(text + " "));
  EXPECT_EQ(content_fingerprint("").substr(0, 2), "0 ");
}

}  // namespace
}  // namespace velmora::json_form

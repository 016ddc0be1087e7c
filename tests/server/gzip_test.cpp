/*
 * Checks gzip_compress, gzip_decompress and gzip_comment against each other: data and comment go
 * into one stream and must both come back from it, NUL bytes in the data included. Input that is
 * not exactly one whole stream must give std::nullopt instead of partial data.
 */
#include "server/gzip.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/mixed_text.hpp"

namespace velmora::server {
namespace {

using testing::mixed_text;

TEST(gzip, streams_give_back_what_they_were_given_and_carry_their_comment) {
  const struct {
    const char* name;
    std::string data;
    std::string comment;
  } cases[] = {
      {"empty", "", "mark"},
      {"short", "{\"tree\": 1}", ""},
      {"large, not all text", mixed_text(3 << 20), "velmora tree answer of 1 crc32 2"},
      {"NUL bytes inside", std::string("a\0b\0", 4), "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stream = gzip_compress(c.data, c.comment);
    // A gzip stream has at least a 10-byte header and an 8-byte trailer, even for empty data.
    ASSERT_GE(stream.size(), 18u);
    EXPECT_EQ(stream.substr(0, 3), "\x1f\x8b\x08");
    EXPECT_EQ(gzip_decompress(stream), c.data);
    EXPECT_EQ(gzip_comment(stream),
              c.comment.empty() ? std::nullopt : std::optional<std::string>(c.comment));
  }
  EXPECT_LT(gzip_compress(mixed_text(1 << 20)).size(), std::size_t{1} << 18);
  // The header's comment field ends at its first NUL byte, so a comment holding one cannot be
  // stored.
  EXPECT_THROW(gzip_compress("x", std::string("a\0b", 3)), std::invalid_argument);
}

TEST(gzip, what_is_not_a_whole_stream_gives_nothing) {
  const std::string stream = gzip_compress(mixed_text(100000), "mark");
  std::string damaged = stream;
  // XOR with a value other than 0 changes the byte for certain.
  damaged[damaged.size() / 2] ^= 0x55;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"plain JSON", "{\"tree\": {}}"},
      {"cut short", stream.substr(0, stream.size() - 9)},
      {"damaged inside", damaged},
      {"bytes after the end", stream + "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gzip_decompress(c.bytes), std::nullopt);
  }
  EXPECT_EQ(gzip_comment("{\"tree\": {}}"), std::nullopt);
  EXPECT_EQ(gzip_comment(stream.substr(0, 12)), std::nullopt);  // the comment's end cut off
}

}  // namespace
}  // namespace velmora::server

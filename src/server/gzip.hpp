#pragma once
// gzip streams (RFC 1952) through zlib, at its fastest level: for answers that are made once and
// sent many times, where a slow compressor would cost more than the bytes it saves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::server {

// A whole gzip stream holding `data`, with `comment` (no NUL in it) in the header's comment
// field. Throws std::runtime_error when zlib fails.
std::string gzip_compress(std::string_view data, std::string_view comment = {});

// The comment field of a gzip stream's header, or nothing when `stream` is not a gzip stream or
// has no comment. Reads only the header.
std::optional<std::string> gzip_comment(std::string_view stream);

// What `gzip_compress` was given, or nothing when `stream` is not a whole, valid gzip stream.
std::optional<std::string> gzip_decompress(std::string_view stream);

}  // namespace velmora::server

/*
 * Turns byte strings into gzip streams and back through zlib, and reads the comment out of a
 * stream's header without inflating anything. The compressor registers the header before its first
 * deflate call, then feeds input in bounded pieces into a growing string. The comment reader
 * accepts just the header layout that the compressor gives a commented stream. Nothing is shared
 * between calls.
 */
#include "server/gzip.hpp"

#include <stdexcept>

#include <zlib.h>

namespace velmora::server {

namespace {

// Adding 16 selects gzip framing in both directions, so inflate also rejects a bare zlib stream.
constexpr int gzip_window_bits = 15 + 16;  // 32 KiB window, gzip framing
constexpr int memory_level = 8;            // zlib's default
constexpr unsigned char header_comment_flag = 0x10;
constexpr std::size_t header_size = 10;

// zlib counts in uInt; larger inputs go through in pieces.
constexpr std::size_t max_piece = 1u << 30;

}  // namespace

std::string gzip_compress(std::string_view data, std::string_view comment) {
  // The header field ends at its first NUL, so one inside the comment would cut it short and spill
  // the rest into the compressed data.
  if (comment.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("a gzip comment holds no NUL");
  }
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, gzip_window_bits, memory_level,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip: deflateInit2 failed");
  }
  // zlib keeps only pointers to the header and this NUL-terminated copy, so both must live until
  // deflate has written them.
  std::string comment_text(comment);
  gz_header header{};
  header.os = 255;  // unknown
  if (!comment.empty()) header.comment = reinterpret_cast<Bytef*>(comment_text.data());
  std::string out;
  int status = deflateSetHeader(&stream, &header);
  if (status == Z_OK) {
    out.resize(deflateBound(&stream, static_cast<uLong>(data.size())) + comment.size() + 64);
    std::size_t offset = 0;
    std::size_t written = 0;
    do {
      const std::size_t piece = std::min(data.size() - offset, max_piece);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + offset));
      stream.avail_in = static_cast<uInt>(piece);
      offset += piece;
      // Only the last piece finishes the stream: 2.5 GiB goes in as 1, 1 and 0.5 GiB, the third
      // with Z_FINISH. Empty data finishes at once and still gives a valid stream.
      const int flush = offset == data.size() ? Z_FINISH : Z_NO_FLUSH;
      do {
        if (out.size() - written < 64) out.resize(out.size() * 2);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + written);
        stream.avail_out = static_cast<uInt>(std::min(out.size() - written, max_piece));
        const uInt before = stream.avail_out;
        status = deflate(&stream, flush);
        written += before - stream.avail_out;
      } while (status == Z_OK && (stream.avail_in > 0 || flush == Z_FINISH));
    } while (status == Z_OK && offset < data.size());
    out.resize(written);
  }
  deflateEnd(&stream);
  // A failed deflateSetHeader also ends up here, after the zlib state has been released.
  if (status != Z_STREAM_END) throw std::runtime_error("gzip: deflate failed");
  return out;
}

std::optional<std::string> gzip_comment(std::string_view stream) {
  if (stream.size() < header_size) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(stream[i]); };
  if (byte(0) != 0x1f || byte(1) != 0x8b || byte(2) != Z_DEFLATED) return std::nullopt;
  const unsigned char flags = byte(3);
  // Streams made here carry a comment and no extra field, file name or header checksum.
  if (flags != header_comment_flag) return std::nullopt;
  // With no other optional field, the comment starts at byte 10: for "v1" the NUL is at 12 and two
  // bytes are returned.
  const std::size_t end = stream.find('\0', header_size);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(stream.substr(header_size, end - header_size));
}

std::optional<std::string> gzip_decompress(std::string_view data) {
  z_stream stream{};
  if (inflateInit2(&stream, gzip_window_bits) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[65536];
  std::size_t offset = 0;
  int status = Z_OK;
  // Truncated input ends the loop too: with nothing left to read, inflate reports Z_BUF_ERROR.
  while (status == Z_OK) {
    if (stream.avail_in == 0 && offset < data.size()) {
      const std::size_t piece = std::min(data.size() - offset, max_piece);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + offset));
      stream.avail_in = static_cast<uInt>(piece);
      offset += piece;
    }
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  // Bytes after the stream's end, even a second gzip member, make the whole input invalid.
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0 && offset == data.size();
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace velmora::server

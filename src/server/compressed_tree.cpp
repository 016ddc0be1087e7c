#include "server/compressed_tree.hpp"

#include <fstream>
#include <iterator>
#include <optional>

#include "common/gzip.hpp"
#include "common/json_form.hpp"
#include "server/answers.hpp"

namespace velmora::server {

namespace {

// The mark in the gzip header: which tree text the answer was made from.
std::string copy_mark(std::string_view tree_text) {
  return "velmora tree answer of " + content_fingerprint(tree_text);
}

std::optional<std::string> read_copy(const std::filesystem::path& copy_file) {
  std::ifstream in(copy_file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::filesystem::path compressed_tree_file(const std::filesystem::path& data_dir) {
  return data_dir / "tree_answer.json.gz";
}

std::string compressed_tree_answer(std::string_view tree_text,
                                   const std::filesystem::path& copy_file,
                                   const std::filesystem::path& temp_dir) {
  const std::string mark = copy_mark(tree_text);
  if (std::optional<std::string> kept = read_copy(copy_file)) {
    if (gzip_comment(*kept) == mark) return std::move(*kept);
  }
  std::string compressed = gzip_compress(to_answer_text(tree_answer(json::parse(tree_text))), mark);
  try {
    replace_file(copy_file, compressed, temp_dir);
  } catch (const std::exception&) {
    // Not kept: the next request makes it again.
  }
  return compressed;
}

}  // namespace velmora::server

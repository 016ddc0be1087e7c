#include "server/compressed_tree.hpp"

#include <fstream>
#include <iterator>

#include "json_form/fingerprint.hpp"
#include "library/library_tree.hpp"
#include "os/file_replacement.hpp"
#include "server/answers.hpp"
#include "server/gzip.hpp"
#include "server/library_list.hpp"

namespace velmora::server {

namespace {

// The mark in the gzip header: which answer it is, and which tree text it was made from.
std::string copy_mark(const tree_file_answer& kind, std::string_view fingerprint) {
  return std::string(kind.mark) + " of " + std::string(fingerprint);
}

std::optional<std::string> read_copy(const std::filesystem::path& copy_file) {
  std::ifstream in(copy_file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::string whole_tree_text(std::string_view tree_text) {
  return to_answer_text(tree_answer(json::parse(tree_text)));
}
json no_tree() { return tree_answer(std::nullopt); }
json nothing_listed() { return library_list_of(std::nullopt); }

}  // namespace

const tree_file_answer tree_file_content{"tree_answer.json.gz", "velmora tree answer",
                                         whole_tree_text, no_tree};
const tree_file_answer tree_file_list{"library_list.json.gz", "velmora library list 1",
                                      library_list_text, nothing_listed};

std::filesystem::path kept_answer_file(const tree_file_answer& kind,
                                       const std::filesystem::path& data_dir) {
  return data_dir / kind.file_name;
}

tree_file_texts compressed_answer(const tree_file_answer& kind, std::string_view tree_text,
                                  std::string_view fingerprint,
                                  const std::filesystem::path& data_dir) {
  const std::lock_guard<std::mutex> one_at_a_time(kind.making);
  const std::string mark = copy_mark(kind, fingerprint);
  const std::filesystem::path copy_file = kept_answer_file(kind, data_dir);
  // A copy is taken only whole: one damaged on the disk under a sound header would otherwise go
  // out at every start, and the page could never load the library.
  if (std::optional<std::string> kept = read_copy(copy_file)) {
    if (gzip_comment(*kept) == mark) {
      if (std::optional<std::string> plain = gzip_decompress(*kept)) {
        return {std::move(*kept), std::move(*plain)};
      }
    }
  }
  tree_file_texts made{{}, kind.answer_text(tree_text)};
  made.compressed = gzip_compress(made.plain, mark);
  try {
    os::replace_file(copy_file, made.compressed, data_dir);
  } catch (const std::exception&) {
    // Not kept: the next request makes it again.
  }
  return made;
}

void keep_answer_made(const tree_file_answer& kind, const std::filesystem::path& tree_file,
                      const std::filesystem::path& data_dir) noexcept {
  try {
    if (const std::optional<std::string> text = library::read_tree_text(tree_file)) {
      compressed_answer(kind, *text, json_form::content_fingerprint(*text), data_dir);
    }
  } catch (...) {
    // Made, or its failure answered, when it is asked for.
  }
}

}  // namespace velmora::server

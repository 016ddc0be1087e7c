#pragma once
// The answers made from the tree file, compressed once per tree. The "/get_tree" answer of a
// library of 100,000 files is 22 MB of JSON: gzip at zlib's fastest level makes it a tenth of
// that in a fraction of a second, where the Brotli that httplib would choose for Chromium takes
// many seconds. A compressed answer is kept beside the tree file, marked with the fingerprint of
// the tree text it was made from, so that later requests (after a restart too) send it as it
// stands while the tree is the same.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "json_form/json_form.hpp"

namespace velmora::server {

// One answer made from the tree file and kept compressed beside it.
struct tree_file_answer {
  // The kept copy's file name in the data folder.
  std::string_view file_name;
  // What the copy holds, in its mark: a new form of the answer takes a new name.
  std::string_view mark;
  // The answer's text for the tree file's text; throws when that is not JSON.
  std::string (*answer_text)(std::string_view tree_text);
  // The answer when there is no tree file (no scan has ended yet).
  json (*without_tree_file)();
  // One making of the copy at a time: a request that comes while it is being made (at start-up,
  // or as a scan ends) waits for it and sends it, instead of making it once more beside it.
  mutable std::mutex making{};
};

// "/get_tree" and "/library_list".
extern const tree_file_answer tree_file_content;
extern const tree_file_answer tree_file_list;

// The file in `data_dir` that keeps `kind`'s compressed answer.
std::filesystem::path kept_answer_file(const tree_file_answer& kind,
                                       const std::filesystem::path& data_dir);

// `kind`'s answer for a tree file's text, gzip-compressed and as it is sent without compression.
struct tree_file_texts {
  std::string compressed;
  std::string plain;
};

// `kind`'s answer for the tree file text `tree_text`, whose content_fingerprint is
// `fingerprint`: from the copy kept in `data_dir` when it was made from the same text and is
// whole, otherwise made now and kept there (through a temporary file in the same folder; a
// failure to keep it is passed over). Throws when the text is not JSON.
tree_file_texts compressed_answer(const tree_file_answer& kind, std::string_view tree_text,
                                  std::string_view fingerprint,
                                  const std::filesystem::path& data_dir);

// Makes `kind`'s copy for the tree file at `tree_file` unless the one kept is whole and made from
// it: run at start-up, so that a library whose copy is missing (written by an earlier version) or
// stale has it made while the window opens. Does nothing without a tree file; never throws.
void keep_answer_made(const tree_file_answer& kind, const std::filesystem::path& tree_file,
                      const std::filesystem::path& data_dir) noexcept;

}  // namespace velmora::server

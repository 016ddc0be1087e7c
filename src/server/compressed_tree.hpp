#pragma once
// "/get_tree" compressed once per tree. The answer of a library of 100,000 files is 22 MB of
// JSON: gzip at zlib's fastest level makes it a tenth of that in a fraction of a second, where
// the Brotli that httplib would choose for Chromium takes many seconds. The compressed answer is
// kept beside the tree file, marked with the fingerprint of the tree text it was made from, so
// that later requests (after a restart too) send it as it stands while the tree is the same.

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::server {

// The file beside the tree file that keeps the compressed answer.
std::filesystem::path compressed_tree_file(const std::filesystem::path& data_dir);

// The gzip stream of the "/get_tree" answer for the tree file text `tree_text`: the copy kept at
// `copy_file` when it was made from the same text, otherwise made now and kept there (through a
// temporary file in `temp_dir`; a failure to keep it is passed over). Decompressed, it is
// byte for byte the answer sent without compression. Throws when the text is not JSON.
std::string compressed_tree_answer(std::string_view tree_text,
                                   const std::filesystem::path& copy_file,
                                   const std::filesystem::path& temp_dir);

}  // namespace velmora::server

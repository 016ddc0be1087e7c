#pragma once
// The version of a written form: what tells one settings text or tree file from another without
// keeping the text itself.

#include <string>
#include <string_view>

namespace velmora::json_form {

// A fingerprint of `data`: its length and two checksums of it, as text of letters, digits and
// spaces.
std::string content_fingerprint(std::string_view data);

}  // namespace velmora::json_form

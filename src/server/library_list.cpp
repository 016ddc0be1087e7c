/*
 * Builds the library list answer in two ways that must agree. One walks a parsed tree file; the
 * other feeds the raw text to an event reader that keeps a stack of open containers, gives each a
 * role and copies out only the wanted members. When the reader meets a value it cannot render, it
 * stops and the parsed way makes the answer instead. A change to which entries or names count has
 * to be made in both.
 */
#include "server/library_list.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

#include "server/answers.hpp"

namespace velmora::server {

namespace {

// A member of a flat-list entry as the page shows it.
std::string member_text(const json& entry, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end() || found->is_null()) return {};
  if (found->is_string()) return found->get<std::string>();
  return to_answer_text(*found);
}

// Reads the tree file's text as a stream of JSON events, keeping only the flat list's entries
// and the tree's name. Where a duplicate key occurs the last value counts, as in the parsed
// value. A "n" or "d" that is neither a text nor null would need its JSON text: the reader then
// stops (`gave_up`) and the caller parses the whole file.
class listing_reader final : public nlohmann::json_sax<json> {
 public:
  bool ready = false;
  std::vector<listed_file> files;
  bool gave_up = false;
  // The parser's message after a syntax error; it stays empty when the reader gives up.
  std::string failure;

  bool null() override { return scalar(value_kind::null, nullptr); }
  bool boolean(bool) override { return scalar(value_kind::other, nullptr); }
  bool number_integer(number_integer_t) override { return scalar(value_kind::other, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(value_kind::other, nullptr); }
  bool number_float(number_float_t, const string_t&) override {
    return scalar(value_kind::other, nullptr);
  }
  bool string(string_t& value) override { return scalar(value_kind::text, &value); }
  bool binary(binary_t&) override { return scalar(value_kind::other, nullptr); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool key(string_t& name) override {
    // Kept in the open object's frame, because the value arrives as a later event and begin()
    // judges it by this key.
    frames_.back().key = name;
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    failure = e.what();
    return false;
  }

 private:
  // In {"tree": {"name": "x"}, "flat": [{"p": "a"}]} the outer object is top, the value of "tree"
  // is tree, the array is flat and its object is entry. Whatever stands inside an other container
  // is other too, so a "p" or "name" deeper down is ignored.
  enum class role { other, top, tree, flat, entry };
  enum class value_kind { null, text, other, container };
  struct frame {
    role what;
    std::string key;  // the last key, in an object
  };

  // A value begins: the role it has from where it stands.
  role begin(value_kind kind, bool is_object, string_t* text) {
    if (frames_.empty()) return is_object ? role::top : role::other;
    const frame& parent = frames_.back();
    switch (parent.what) {
      case role::top:
        if (parent.key == "tree") {
          // Forgets the name of an earlier "tree", so a repeated key whose last tree has no name
          // ends as not ready.
          ready = false;
          return is_object ? role::tree : role::other;
        }
        if (parent.key == "flat") {
          // Emptied whatever the new value is: with "flat" given first as a list and then as null,
          // nothing is listed.
          files.clear();
          return kind == value_kind::container && !is_object ? role::flat : role::other;
        }
        return role::other;
      case role::tree:
        if (parent.key == "name") ready = kind == value_kind::text;
        return role::other;
      case role::flat:
        if (is_object) {
          // Starts from blank, since close() moved the previous entry away and members missing
          // here must come out as "".
          entry_ = listed_file{};
          entry_has_path_ = false;
          return role::entry;
        }
        return role::other;
      case role::entry:
        take_member(parent.key, kind, text);
        return role::other;
      case role::other:
        return role::other;
    }
    return role::other;
  }

  void take_member(const std::string& name, value_kind kind, string_t* text) {
    if (name == "p") {
      // The last "p" decides: {"p": "a", "p": 1} loses its path again and is left out.
      entry_has_path_ = kind == value_kind::text;
      if (entry_has_path_) entry_.path = std::move(*text);
      return;
    }
    std::string* member = name == "n" ? &entry_.name : name == "d" ? &entry_.label : nullptr;
    if (member == nullptr) return;
    if (kind == value_kind::text) {
      *member = std::move(*text);
    } else if (kind == value_kind::null) {
      member->clear();
    } else {
      gave_up = true;
    }
  }

  bool scalar(value_kind kind, string_t* text) {
    // A scalar opens no frame, so the returned role is dropped; the call matters for what it
    // records.
    begin(kind, false, text);
    return !gave_up;
  }

  bool open(bool is_object) {
    // The role is found before the push, while the top frame is still the parent.
    frames_.push_back(frame{begin(value_kind::container, is_object, nullptr), {}});
    return !gave_up;
  }

  bool close() {
    const role closed = frames_.back().what;
    frames_.pop_back();
    // An entry is listed only when its object closes, because a repeated member may still change
    // it until then.
    if (closed == role::entry && entry_has_path_) files.push_back(std::move(entry_));
    return true;
  }

  std::vector<frame> frames_;
  listed_file entry_;
  bool entry_has_path_ = false;
};

}  // namespace

json library_list_of(const std::optional<json>& tree_file) {
  bool ready = false;
  std::vector<listed_file> files;
  if (tree_file && tree_file->is_object()) {
    const auto tree = tree_file->find("tree");
    if (tree != tree_file->end() && tree->is_object()) {
      const auto name = tree->find("name");
      ready = name != tree->end() && name->is_string();
    }
    const auto flat = tree_file->find("flat");
    if (flat != tree_file->end() && flat->is_array()) {
      for (const json& entry : *flat) {
        if (!entry.is_object()) continue;
        const auto path = entry.find("p");
        if (path == entry.end() || !path->is_string()) continue;
        files.push_back(
            {member_text(entry, "n"), path->get<std::string>(), member_text(entry, "d")});
      }
    }
  }
  return library_list_answer(ready, files);
}

std::string library_list_text(std::string_view tree_text) {
  listing_reader reader;
  if (!json::sax_parse(tree_text, &reader)) {
    // A false result means a syntax error or a reader that gave up. Only the second is worth a
    // full parse, which can itself throw on a fault further along in the text.
    if (!reader.gave_up) throw std::invalid_argument("tree file: " + reader.failure);
    return to_answer_text(library_list_of(json::parse(tree_text)));
  }
  return to_answer_text(library_list_answer(reader.ready, reader.files));
}

}  // namespace velmora::server

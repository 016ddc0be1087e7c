/*
 * Gathers a PDF's description of itself from two places, its information dictionary and its XMP
 * packet, into one `document_info`. The packet is searched as plain text, with no XML parser: a
 * start tag is found, the content up to its end tag is cut out as a view into the packet, and that
 * content is stripped of markup and decoded. Values from both sources then pass through the same
 * step, which drops repeats and keeps each field within its byte limit. A source that throws
 * leaves its values empty and the others are still read.
 */
#include "indexing/document_metadata.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <optional>

#include "text/text_rules.hpp"
#include "text/utf8.hpp"

namespace velmora::indexing {

namespace {

// The character that an entity or character reference at `at` (just past its '&') stands for,
// and the bytes it takes up to its ';'.
std::optional<std::pair<std::string, std::size_t>> entity_at(std::string_view text,
                                                             std::size_t at) {
  const std::size_t end = text.find(';', at);
  // A plain '&' may have an unrelated ';' far behind it, so a name longer than 10 bytes is no
  // reference.
  if (end == std::string_view::npos || end - at > 10) return std::nullopt;
  const std::string_view name = text.substr(at, end - at);
  const std::size_t length = end - at + 1;
  if (name == "lt") return std::pair{std::string("<"), length};
  if (name == "gt") return std::pair{std::string(">"), length};
  if (name == "amp") return std::pair{std::string("&"), length};
  if (name == "quot") return std::pair{std::string("\""), length};
  if (name == "apos") return std::pair{std::string("'"), length};
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  std::uint32_t code = 0;
  const auto [stop, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
  // `from_chars` stops quietly at the first character that is no digit, so "12a" is refused by
  // comparing `stop` with the end. Code 0 is refused to keep a NUL out of the text.
  if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size() || code == 0)
    return std::nullopt;
  std::string character;
  text::append_utf8(character, static_cast<char32_t>(code));
  return std::pair{character, length};
}

// The text of XML content: tags and comments left out, entities decoded, CDATA kept as it
// stands.
std::string text_of(std::string_view content) {
  std::string text;
  std::size_t at = 0;
  while (at < content.size()) {
    const char c = content[at];
    if (c == '<') {
      if (content.substr(at).starts_with("<![CDATA[")) {
        const std::size_t end = content.find("]]>", at + 9);
        const std::size_t stop = end == std::string_view::npos ? content.size() : end;
        text.append(content.substr(at + 9, stop - at - 9));
        at = end == std::string_view::npos ? content.size() : end + 3;
        continue;
      }
      const std::size_t end = content.find('>', at);
      if (end == std::string_view::npos) break;
      // A tag becomes a space so that the words around it stay apart: "a<br/>b" gives "a b".
      // Surplus spaces go in the collapse at the end.
      text += ' ';
      at = end + 1;
    } else if (c == '&') {
      if (const auto entity = entity_at(content, at + 1)) {
        text += entity->first;
        // Steps past the whole reference, so decoded text is never decoded again: "&amp;lt;" gives
        // "&lt;", not "<".
        at += 1 + entity->second;
      } else {
        text += c;
        ++at;
      }
    } else {
      text += c;
      ++at;
    }
  }
  return text::collapse_whitespace(text);
}

// Where the element `name` that starts at or after `from` begins (its '<') and where its start
// tag ends (past its '>'); a start tag that closes itself gives an empty element.
struct element_place {
  std::size_t start = 0;
  std::size_t content = 0;
  bool empty = false;
};

std::optional<element_place> find_start_tag(std::string_view text, std::string_view name,
                                            std::size_t from) {
  const std::string open = "<" + std::string(name);
  for (std::size_t at = text.find(open, from); at != std::string_view::npos;
       at = text.find(open, at + 1)) {
    const std::size_t after = at + open.size();
    if (after >= text.size()) return std::nullopt;
    const char next = text[after];
    if (next != '>' && next != '/' && next != ' ' && next != '\t' && next != '\r' && next != '\n')
      continue;  // a longer name
    // For "<rdf:li/>" at 0, `after` is 7 and `end` is 8; the byte before `end` is '/', so the
    // element is empty and `content` is 9.
    const std::size_t end = text.find('>', after);
    if (end == std::string_view::npos) return std::nullopt;
    return element_place{at, end + 1, text[end - 1] == '/'};
  }
  return std::nullopt;
}

// The content of the element whose start tag `place` found: up to its end tag, or to the end of
// the text.
std::string_view content_of(std::string_view text, std::string_view name,
                            const element_place& place) {
  // Without this return, an empty element would take in the text up to a later element's end tag.
  if (place.empty) return {};
  const std::size_t end = text.find("</" + std::string(name), place.content);
  return text.substr(place.content,
                     (end == std::string_view::npos ? text.size() : end) - place.content);
}

void add_value(std::string& field, std::string_view value) {
  const std::string line = text::collapse_whitespace(value);
  if (line.empty()) return;
  // The same value twice (Info and XMP often agree) is kept once.
  for (std::string_view kept : text::split_skipping_empty(field, '\n'))
    if (kept == line) return;
  // A value that does not fit is left out whole, never cut, and a shorter one after it may still
  // fit. The 1 for the line break counts for the first value too, which can thus have 2047 bytes
  // at most.
  if (field.size() + line.size() + 1 > max_field_bytes) return;
  if (!field.empty()) field += '\n';
  field += line;
}

std::string info_value(const pdf::document& doc, std::string_view key) {
  try {
    return doc.info(key);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

std::vector<std::string> xmp_values(std::string_view packet, std::string_view name) {
  std::vector<std::string> values;
  const auto element = find_start_tag(packet, name, 0);
  if (!element) return values;
  const std::string_view content = content_of(packet, name, *element);
  // Searches inside the element's content, so list items of other elements in the packet are not
  // taken.
  for (auto item = find_start_tag(content, "rdf:li", 0); item;
       item = find_start_tag(content, "rdf:li", item->content)) {
    std::string value = text_of(content_of(content, "rdf:li", *item));
    if (!value.empty()) values.push_back(std::move(value));
  }
  // Also reached when there are items but all of them are blank.
  if (values.empty()) {
    std::string value = text_of(content);
    if (!value.empty()) values.push_back(std::move(value));
  }
  return values;
}

document_info read_document_info(const pdf::document& doc) {
  document_info info;
  add_value(info.title, info_value(doc, "Title"));
  add_value(info.author, info_value(doc, "Author"));
  add_value(info.subject, info_value(doc, "Subject"));
  add_value(info.keywords, info_value(doc, "Keywords"));
  std::string packet;
  try {
    packet = doc.xmp_metadata(max_xmp_bytes);
  } catch (const std::exception&) {
    // The values already read from the information dictionary are kept.
    return info;
  }
  // Added after the Info values, so these come first in the field and have first claim on its
  // room.
  for (const std::string& title : xmp_values(packet, "dc:title")) add_value(info.title, title);
  for (const std::string& creator : xmp_values(packet, "dc:creator"))
    add_value(info.author, creator);
  return info;
}

}  // namespace velmora::indexing

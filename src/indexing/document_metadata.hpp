#pragma once
// What a PDF says about itself: the title, author, subject and keywords of its document
// information dictionary and the title and creators of its XMP metadata, read once when the file
// is read for the index, so that a search finds a document by what its reader remembers of it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/mupdf.hpp"

namespace velmora::indexing {

// Each field is one line per distinct value (Info first, then XMP), whitespace collapsed; empty
// when the document says nothing.
struct document_info {
  std::string title;
  std::string author;
  std::string subject;
  std::string keywords;
  bool operator==(const document_info&) const = default;
};

// The part of an XMP packet that is read: larger packets are cut there.
constexpr std::size_t max_xmp_bytes = std::size_t{256} << 10;
// Each field keeps at most this many bytes of its values: a title of a few lines, a list of
// authors.
constexpr std::size_t max_field_bytes = 2048;

// The values of the XMP element `name` ("dc:title", "dc:creator"): the texts of its rdf:li items
// (a title in several languages, the authors in order), or its own text when it has none, with
// XML's entities and character references decoded. Nothing when the packet has no such element;
// a packet cut short gives what it holds up to the cut.
std::vector<std::string> xmp_values(std::string_view packet, std::string_view name);

// The document's fields. Never throws: a part that cannot be read is left empty.
document_info read_document_info(const pdf::document& doc);

}  // namespace velmora::indexing

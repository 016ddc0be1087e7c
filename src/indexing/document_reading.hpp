#pragma once
// Reading the pages of one document for the indexer, and what the reading tells about it.
//
// Each call opens the document in a MuPDF context of its own, with the run's per-document limits
// (memory cap, page deadline), reads a range of its pages and closes it again. Readers on several
// threads therefore never share MuPDF state. A document that is long enough may be read as
// several ranges (pieces) on several threads; the indexer puts the pieces together again in page
// order (page_indexer.cpp).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexing/document_metadata.hpp"
#include "indexing/health_reason.hpp"
#include "pdf/mupdf.hpp"

namespace velmora::indexing {

// Page numbers at or above this are not stored: a row's rowid holds the page number in its low
// 20 bits and the file id above them, so that one file's rows form one rowid range.
constexpr int max_stored_page = (1 << 20) - 1;
constexpr std::int64_t page_rowid(std::int64_t file_id, int page_number) {
  return (file_id << 20) | page_number;
}

// The page text rule: trimmed of whitespace at both ends, kept only when more than 3 code points
// remain, and then with every whitespace run collapsed to one space. Returns the empty text for
// a page that gets no row.
std::string page_text_of(std::string_view extracted);

// One row of `pages` as the indexer writes it; its rowid is page_rowid(file_id, page_number).
struct page_row {
  std::int64_t file_id = 0;
  int page_number = 0;
  std::string text;
};

// What reading one document, or one range of its pages, gave: the one record of a file's
// reading, from its reader through the indexer's batch (batch_observer.hpp) to the library's
// health (library_health.hpp).
struct file_reading {
  // Why the reading ended before the document's end: needs_password, damaged, too_large,
  // too_slow or busy (no_text and partial_text are what the health makes of a reading that met
  // nothing), with the failure's own text (MuPDF's message, or the limit that stopped it).
  std::optional<health_reason> failure;
  std::string message;
  // A gate said no before the end (a stop, the run's end): the reading is not whole, and the
  // indexer does not write it.
  bool cut_short = false;
  // The document's number of pages as this reading found it; 0 when it did not open.
  int page_count = 0;
  // The rows of the pages read, in page order; a failed reading keeps those before the failure.
  std::vector<page_row> rows;
  // The pages read that got no row (no text, or 3 characters or fewer) and that an image covers
  // (scanned_pages.hpp), in page order, for text recognition.
  std::vector<int> scanned_pages;
  // Bytes these rows hold, as the indexer counts them against its read-ahead bound.
  std::size_t held_bytes = 0;
  // What the document says about itself, read by the reading that starts at its first page.
  document_info info;

  int pages_with_text() const { return static_cast<int>(rows.size()); }
};

// The memory a row holds, as counted against the read-ahead bound.
std::size_t held_bytes_of(const page_row& row);

// Called once the document is open and its pages are counted, with their number and whether
// its page tree really holds that many (pdf::document::page_count_is_measured). Returns false
// when that number is not what the caller expects: the reading then fails as damaged ("the
// document changed while it was read").
using open_check = std::function<bool(int page_count, bool measured)>;
// Called before each page, on the reading thread, with the page number (from 1) and the bytes
// that the rows read so far hold. Returns false to cut the reading short there.
using page_gate = std::function<bool(int page_number, std::size_t held_bytes)>;

// Reads the pages from `first_page` to `last_page` (both from 1; 0, or a page beyond the end,
// means up to the last page) of the document at `path` (a library path, in UTF-8), whose rows
// carry `file_id`. Never throws: a failure to open or read comes back as the reading's failure,
// with the rows of the pages before it; a document that needs a password fails once opened,
// with no rows; a gate that says no cuts the reading short.
file_reading read_pages(const std::string& path, std::int64_t file_id, int first_page,
                        int last_page, const pdf::limits& limits, const open_check& opened,
                        const page_gate& gate);

}  // namespace velmora::indexing

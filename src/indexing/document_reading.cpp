#include "indexing/document_reading.hpp"

#include <exception>

#include "indexing/scanned_pages.hpp"
#include "os/path_text.hpp"
#include "text/text_rules.hpp"

namespace velmora::indexing {

namespace {

// Pages read between two releases of the document's parsed objects: a long document then holds
// no more of them than this many pages need. Over the real library, 100 and 32 gave the same
// peak (391 and 393 MB) for 7 % less CPU time at 100.
constexpr int pages_between_releases = 100;

// A path that names no regular file counts as damaged, as a file that is no PDF does: either way
// nothing can be read of it, and MuPDF's message says which it was.
health_reason failure_of(pdf::error::cause why) {
  switch (why) {
    case pdf::error::cause::memory_limit:
      return health_reason::too_large;
    case pdf::error::cause::time_limit:
      return health_reason::too_slow;
    case pdf::error::cause::busy:
      return health_reason::busy;
    case pdf::error::cause::not_a_file:
    case pdf::error::cause::mupdf_failure:
      break;
  }
  return health_reason::damaged;
}

// True for a page without text that is a scan. Measuring runs the page once more; a page that
// fails it only counts as no scan, and its document reads on.
bool is_scan(const pdf::page& page) {
  try {
    return looks_scanned(page.measure_images());
  } catch (const std::exception&) {
    return false;
  }
}

void fail(file_reading& result, health_reason failure, std::string message) {
  result.failure = failure;
  result.message = std::move(message);
}

}  // namespace

std::string page_text_of(std::string_view extracted) {
  // One pass for the length test, which counts the trimmed text before its whitespace runs are
  // collapsed, and for the collapsing.
  std::size_t trimmed_length = 0;
  std::string text = text::collapse_whitespace(extracted, trimmed_length);
  if (trimmed_length <= 3) return {};
  return text;
}

std::size_t held_bytes_of(const page_row& row) { return sizeof(page_row) + row.text.capacity(); }

file_reading read_pages(const std::string& path, std::int64_t file_id, int first_page,
                        int last_page, const pdf::limits& limits, const open_check& opened,
                        const page_gate& gate) {
  file_reading result;
  try {
    // A context of its own: its memory cap counts this reading alone, and MuPDF's printing is
    // off from its creation.
    pdf::context ctx(limits);
    pdf::document doc = ctx.open_pdf(os::path_from_utf8(path));
    // A locked document opens and gives empty pages without complaint.
    if (doc.needs_password()) {
      fail(result, health_reason::needs_password, "the document needs a password to be read");
      return result;
    }
    result.page_count = doc.page_count();
    if (first_page == 1) result.info = read_document_info(doc);
    doc.map_pages();
    if (!opened(result.page_count, doc.page_count_is_measured())) {
      fail(result, health_reason::damaged, "the document changed while it was read");
      return result;
    }
    // Counting and mapping the pages parsed every page's dictionary, links and all: a reader of
    // a range keeps only those of its own pages.
    doc.release_parsed_objects();
    const int last =
        last_page <= 0 || last_page > result.page_count ? result.page_count : last_page;
    for (int number = first_page; number <= last; ++number) {
      if (!gate(number, result.held_bytes)) {
        result.cut_short = true;
        return result;
      }
      if ((number - first_page) % pages_between_releases == pages_between_releases - 1)
        doc.release_parsed_objects();
      const pdf::page page = doc.load_page(number - 1);
      std::string text = page_text_of(page.extract_text());
      if (number > max_stored_page) continue;
      if (text.empty()) {
        if (is_scan(page)) result.scanned_pages.push_back(number);
        continue;
      }
      page_row& row = result.rows.emplace_back(page_row{file_id, number, std::move(text)});
      result.held_bytes += held_bytes_of(row);
    }
  } catch (const pdf::error& e) {
    fail(result, failure_of(e.why()), e.what());
  } catch (const std::exception& e) {
    fail(result, health_reason::damaged, e.what());
  }
  return result;
}

}  // namespace velmora::indexing

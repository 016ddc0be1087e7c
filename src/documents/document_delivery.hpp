#pragma once
// Documents sent to the page's viewer: a whole document with a phrase highlighted on every page,
// and a one-page document made from a single page. Each call opens its own MuPDF context and
// documents and releases all of them before it returns or throws, so calls may run on any number
// of threads at once.

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/mupdf.hpp"
#include "recognised/recognised_words.hpp"
#include "words/term_finder.hpp"

namespace velmora::documents {

// The words that text recognition read on a document's scanned pages, by page number (from 1).
// On a page that has them, phrases and terms are found among these words and highlighted over
// their boxes on the page's image; other pages are searched as MuPDF gives their text.
using recognised_pages = std::map<int, std::vector<recognised::word>>;

// A page number that the document has no page for.
class page_out_of_range : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The highlight pass: one highlight annotation over each rectangle of each hit of `phrase` on
// `page`, in the order MuPDF's search finds them. The phrase is searched exactly as given.
// Returns the number of annotations added.
std::size_t highlight_phrase(const pdf::page& page, std::string_view phrase,
                             const std::vector<recognised::word>* words = nullptr);

// The highlight of a word-forms search: one highlight annotation over each rectangle of each
// place of `page` where a term stands, its words found in the forms the search finds them in
// ("הבית" for "בית"). Returns the number of annotations added.
std::size_t highlight_terms(const pdf::page& page, const std::vector<words::search_term>& terms,
                            const std::vector<recognised::word>* words = nullptr);

// The PDF at `file` with the highlight pass run on every page in page order, written as a
// complete PDF file (not an incremental update). A phrase without hits still gives a rewritten
// file. Throws pdf::error when the file cannot be opened as a PDF, needs a password, or any
// step fails.
std::string highlighted_document(const std::filesystem::path& file, std::string_view phrase);
// The same with the places of `terms` highlighted too, after the phrase's hits. With no phrase
// and no term, the document is still rewritten.
std::string highlighted_document(const std::filesystem::path& file, std::string_view phrase,
                                 const std::vector<words::search_term>& terms,
                                 const recognised_pages& scanned = {});

// Where a hit of a phrase lies: its page (counted from 1), the box around its rectangles, and
// the page's size, in points from the page's top left as the page is shown.
struct hit_place {
  int page = 0;
  pdf::rect box{};
  float page_width = 0;
  float page_height = 0;
};

// The hits of `phrase` in the PDF at `file` as the highlight pass finds them, in page order, at
// most `limit` of them, with the places of `terms` as hits too, after the phrase's hits on each
// page. Throws pdf::error as highlighted_document does.
std::vector<hit_place> find_hits(const std::filesystem::path& file, std::string_view phrase,
                                 const std::vector<words::search_term>& terms, std::size_t limit,
                                 const recognised_pages& scanned = {});

// A new PDF holding only page `page_number` (counted from 1) of the PDF at `file`, with the
// highlight pass run on it unless `phrase` is empty. Throws page_out_of_range for a number below
// 1 or past the last page (no clamping), pdf::error for a file that needs a password and for
// any MuPDF failure.
std::string preview_page(const std::filesystem::path& file, std::int64_t page_number,
                         std::string_view phrase);
// The same with the places of `terms` highlighted too.
std::string preview_page(const std::filesystem::path& file, std::int64_t page_number,
                         std::string_view phrase, const std::vector<words::search_term>& terms,
                         const recognised_pages& scanned = {});

}  // namespace velmora::documents

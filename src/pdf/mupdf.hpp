#pragma once
// Velmora's own layer over MuPDF. Every thread (or request) that reads documents creates one
// `pdf::context` of its own: independent contexts scale across threads, cloned ones serialise
// on MuPDF's allocation lock. Objects made with a context are used with that context only, on
// one thread, and dropped before it. Every MuPDF failure becomes a `pdf::error` carrying
// MuPDF's own message. MuPDF's printing of errors and warnings is switched off.
//
// Only this layer includes MuPDF's headers; fz_try/fz_catch stay inside short functions of its
// parts: the context with its allocator and the opening of files (context.cpp), documents and
// the loading of their pages (document.cpp), a page's text, search and highlights
// (page_text.cpp), and its bounds, images and drawing (page_images.cpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/geometry.hpp"
#include "text/phrase_match.hpp"

namespace velmora::pdf {

class error : public std::runtime_error {
 public:
  // What stopped the work: MuPDF's own failure (a damaged or unsupported file), a path that names
  // no regular file, one of the context's limits, or a file that could not be opened because
  // another program holds it or permission is refused (it may open later).
  enum class cause { mupdf_failure, not_a_file, memory_limit, time_limit, busy };

  explicit error(const std::string& message, cause why = cause::mupdf_failure)
      : std::runtime_error(message), cause_(why) {}
  cause why() const { return cause_; }

 private:
  cause cause_;
};

// Limits that guard one context against hostile documents. No ordinary document comes near.
struct limits {
  std::size_t max_memory = std::size_t{2} << 30;   // bytes allocated at once by the context
  double max_page_seconds = 60.0;                  // text extraction of one page
  std::size_t store_size = std::size_t{64} << 20;  // MuPDF's resource cache
};

// Points and quadrilaterals in page coordinates are the text layer's own (text::point,
// text::quad, laid out as MuPDF's fz_quad), so that glyph boxes and hit rectangles pass between
// the layers as they are.

// A rectangle in page coordinates: x to the right, y down from the page's top left.
struct rect {
  float x0, y0, x1, y1;
  bool operator==(const rect&) const = default;
};

// How much of a page its images cover: what tells a scanned page from one that merely has no
// text. `share` is the part of the page's area under images (0 to 1; overlapping images count
// once each, the sum capped at 1); `dots_per_inch` is the resolution at which the largest image
// is drawn, 0 when the page draws none.
struct image_cover {
  double share = 0;
  double dots_per_inch = 0;
};

// A page drawn in shades of grey: one byte per pixel (0 black, 255 white), rows from the top.
// The pixel at (px, py) shows the page point (px + origin_x, py + origin_y) / scale.
struct grey_image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;  // width * height bytes
  float scale = 1;                    // pixels per page unit (1/72 inch)
  int origin_x = 0;
  int origin_y = 0;
};

class context;
class document;
class page;

// A PDF document, opened by content: a file that is not a PDF fails whatever its name.
class document {
 public:
  document(document&&) noexcept;
  document& operator=(document&&) noexcept;
  ~document();

  int page_count() const;
  // True when the document needs a user password to be read (it then yields empty text).
  bool needs_password() const;
  // The value of the document information entry `key` ("Title", "Author", "Subject",
  // "Keywords") in UTF-8, at most 4 KiB of it; empty when the document has none. Throws
  // pdf::error.
  std::string info(std::string_view key) const;
  // The first `max_bytes` of the document's XMP metadata packet (the catalog's /Metadata stream,
  // decoded); empty when it has none. Throws pdf::error.
  std::string xmp_metadata(std::size_t max_bytes) const;
  // Loads the page at a zero-based index. Throws pdf::error when out of range or damaged.
  page load_page(int index) const;
  // For reading a long document page after page: from now on a page is reached by its number
  // at once, where MuPDF otherwise walks the page tree from its start for every page (in a flat
  // tree of 16,000 pages, 40 s of a 43 s reading). Does nothing for a short document, or for a
  // page tree whose node counts do not match its pages, which MuPDF keeps walking as before: a
  // page's number then names the same page either way. Pages must not be added or removed
  // afterwards. True when pages are reached through the map from now on.
  bool map_pages();
  // True when the page tree holds as many pages as the document claims: every node's /Count
  // is the number of pages below it. A damaged file may claim billions of pages and hold one;
  // only a count found true here may be planned by (cut into ranges, say). Walks the tree
  // once, bounded by the document's number of objects.
  bool page_count_is_measured();
  // Drops MuPDF's parsed copies of the document's objects as the file holds them that nothing
  // else holds; they are parsed again when next needed. Objects changed or added since the
  // document was opened stay. MuPDF keeps every object it parses for as long as the document is
  // open: reading a 16,000-page manual page after page came to 320 MB. Between pages only (no
  // page of the document held).
  void release_parsed_objects();

  // Serialises the whole document into memory as a complete (not incremental) PDF file. With
  // `compress_new_streams`, streams that are not compressed (such as rewritten contents) are.
  std::string write_to_memory(bool compress_new_streams = false) const;

  // Copies the page at zero-based `source_index` of `source` to the end of this document
  // (MuPDF's page graft with default options). Throws on an index out of range.
  void graft_page(const document& source, int source_index);

  // Changes, in memory, the page at zero-based `index` so that its resources hold only what
  // its content names (into forms, patterns, Type 3 fonts and soft masks too); its content is
  // not touched, so what the page shows stays the same. Pages whose resources are shared by
  // the whole document (one dictionary of every image and font) then carry only their own, so
  // a copy of the page stays small. Throws pdf::error on failure.
  void keep_used_resources(int index);

  // Opaque: pdf_document*, for code beside this layer that calls MuPDF itself on the document
  // (the tests' PDF maker builds its pages so), with this document's context only.
  void* raw() const { return doc_; }

 private:
  friend class context;
  friend class page;
  document(context& ctx, void* doc);
  void drop() noexcept;
  context* ctx_ = nullptr;
  void* doc_ = nullptr;  // pdf_document*
  bool pages_mapped_ = false;
  int measured_ = -1;  // page_count_is_measured: -1 not yet known, else 0 or 1
};

class page {
 public:
  page(page&&) noexcept;
  page& operator=(page&&) noexcept;
  ~page();

  // The page's text in reading order, in UTF-8 (see text/reading_order.hpp). A page without
  // right-to-left characters gives exactly `extract_plain_text`; on other pages the lines that
  // hold such characters are rebuilt from the glyph positions. Aborts with pdf::error when the
  // page runs past the context's time limit.
  std::string extract_text() const;

  // The page's plain text as MuPDF's structured-text extraction gives it (flags 0), in UTF-8.
  std::string extract_plain_text() const;

  // Every hit of `needle` on the page, one vector of quads per hit, in the order found. No hit is
  // dropped however many there are. A page without right-to-left characters or accents that the
  // index leaves out uses MuPDF's case-insensitive search (`search_plain`); on other pages, or
  // for a needle with such accents, the needle is found in the text in reading order
  // (`text::find_phrase`, which takes "naive" and "naïve" for one another as the index does)
  // and the hit's glyphs are covered.
  std::vector<std::vector<text::quad>> search(std::string_view needle) const;

  // MuPDF's own search of the page, whatever it holds.
  std::vector<std::vector<text::quad>> search_plain(std::string_view needle) const;

  // The byte ranges [begin, end) of the page's UTF-8 text in reading order that `find` picks
  // out, as the rectangles to highlight: one vector of quads per range, in the order given.
  std::vector<std::vector<text::quad>> find_spans(const text::span_finder& find) const;

  // Adds one highlight annotation over `quads` with MuPDF's default appearance, generated at once.
  void add_highlight(const std::vector<text::quad>& quads) const;

  // The page's area as it is shown (crop box, rotation applied), in points from its top left.
  rect bounds() const;

  // Runs the page (contents and annotations) and measures the images it draws, without
  // decoding them. Same limits as text extraction.
  image_cover measure_images() const;

  // Draws the page (contents and annotations) on white at `dots_per_inch`, under the context's
  // memory cap and page time limit. Throws pdf::error (also when the limits stop it).
  grey_image render_grey(double dots_per_inch) const;

  // Opaque: pdf_page*, as document::raw.
  void* raw() const { return page_; }

 private:
  friend class document;
  page(context& ctx, void* page);
  context* ctx_ = nullptr;
  void* page_ = nullptr;  // pdf_page*
};

class context {
 public:
  explicit context(const limits& l = limits{});
  ~context();
  context(const context&) = delete;
  context& operator=(const context&) = delete;

  // Opens a PDF by content. Throws pdf::error ("cannot open ...", MuPDF's message), with the
  // cause `busy` when the file exists but is held from reading (os/file_access.hpp).
  document open_pdf(const std::filesystem::path& path);
  // A new, empty PDF document.
  document create_pdf();

  // Opaque: fz_context*. For the layer's own use.
  void* raw() const { return ctx_; }
  const limits& get_limits() const { return limits_; }
  // The most bytes ever allocated through this context at once.
  std::size_t peak_bytes() const;
  // The bytes allocated through this context now (its store's contents among them).
  std::size_t live_bytes() const;

  // The allocation count and limit marks of this context. For the layer's own use.
  struct allocator_state;
  allocator_state& allocation() const { return *alloc_; }

 private:
  void* ctx_ = nullptr;  // fz_context*
  limits limits_;
  std::unique_ptr<allocator_state> alloc_;
};

}  // namespace velmora::pdf

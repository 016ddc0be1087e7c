#pragma once
// Real PDF files for tests, made on Velmora's MuPDF layer (src/pdf/), which opens, copies,
// draws and writes them; MuPDF's own calls do what that layer has no use for (fonts, pages from
// content streams, images, reading annotations back: pdf_building.hpp). Text pages in
// Helvetica, optionally encrypted (pdf_maker.cpp), pages of placed glyphs (glyph_pdf.cpp), the
// damaged, scanned and shared-resource variants that reading and delivery tests need, and what
// tests read back from PDFs (pdf_reading.cpp).

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/pdf_objects.hpp"

namespace velmora::testing {

struct pdf_options {
  // Non-empty: the file is AES-128 encrypted and needs this password to be read.
  std::string user_password;
  float width = 612;
  float height = 792;
  // The document information dictionary's entries ("Title", "Author", ...) with their values
  // in UTF-8, and an XMP packet for the catalog's /Metadata stream; none when empty.
  std::vector<std::pair<std::string, std::string>> info = {};
  std::string xmp = {};
};

// Writes a PDF with one page per entry of `page_texts`. Each '\n'-separated line of a page's
// text is shown as one line of ASCII text; an empty text gives a page with no text at all.
// Lines shrink to fit when a page holds many. Throws std::runtime_error on failure.
void make_pdf(const std::filesystem::path& path, const std::vector<std::string>& page_texts,
              const pdf_options& options = {});

// The same document as bytes.
std::string make_pdf_bytes(const std::vector<std::string>& page_texts,
                           const pdf_options& options = {});

// A PDF of `pages` pages, each showing "page N", written out by hand so that its page tree has
// the shape a test needs: the pages straight under the root when `groups` is empty, else in
// groups of those sizes; the first group's /Count is `first_count` when that is not 0.
std::string pdf_with_page_tree(int pages, const std::vector<int>& groups, int first_count = 0);

// A damaged PDF of one page, "the only page", whose page tree claims `claimed` pages.
std::string pdf_claiming_pages(long long claimed);

// Writes a valid three-page PDF cut off after `kept_fraction` of its bytes.
void make_damaged_pdf(const std::filesystem::path& path, double kept_fraction = 0.5);

struct rect {
  float x0, y0, x1, y1;
};

// The readings below throw std::runtime_error, never pdf::error, when they cannot read a PDF:
// a test that expects pdf::error of the code it tests never takes a failure of its own reading
// for one.

// For each page of the PDF in `pdf_bytes`, the rectangles of its highlight annotations in
// document order. Throws when the bytes do not open as a PDF.
std::vector<std::vector<rect>> highlight_rects(std::string_view pdf_bytes);

// The number of pages of the PDF in `pdf_bytes`; throws when the bytes do not open as a PDF.
int page_count_of(std::string_view pdf_bytes);

// Writes a PDF of `pages` pages that all share one resource dictionary holding `images`
// different images (of noise, 96 by 96, hard to compress), for each a form that draws it with
// that same dictionary as its resources, and one font, as some producers do. Page i draws image
// i (modulo `images`) and the line "page i+1 marker": pages 1, 4, 7... the image itself, pages
// 2, 5, 8... through its form, pages 3, 6, 9... the image itself, with the line after an empty
// text object that moved the text position.
void make_shared_resources_pdf(const std::filesystem::path& path, int pages, int images);

// The page at zero-based `index` of the PDF in `pdf_bytes`, rendered at 36 dpi in grey, one
// byte a pixel, row by row (annotations left out).
std::vector<unsigned char> page_pixels(std::string_view pdf_bytes, int index);

// Pages of glyph runs in DejaVu Sans (Latin, Hebrew and Arabic), each glyph placed at a position
// of its own, so that a test fixes the drawing order and the gaps exactly, as the producers of
// right-to-left documents do in their different ways.
struct glyph_run {
  enum class drawing { left_to_right, right_to_left };
  // UTF-8. Drawn left to right: the characters as they appear from left to right (visual order).
  // Drawn right to left: in reading order, the first character at the right end.
  std::string text;
  float x = 36;  // left to right: the run's left end; right to left: its right end
  float y = 72;  // the baseline, measured down from the top of the page
  float size = 12;
  drawing order = drawing::left_to_right;
  // False: a space draws no glyph and only leaves a gap of `word_gap` em.
  bool space_glyphs = true;
  float word_gap = 1.0f / 3;
};

// Where one character of a run went along the baseline. A combining mark (a glyph without
// advance) stands at the edge of the glyph before it in the run's text and has x0 == x1.
struct glyph_span {
  float x0, x1;
};

// The spans of each character of each run of each page, in the order of the runs' texts.
using glyph_layout = std::vector<std::vector<std::vector<glyph_span>>>;

// Writes a PDF with one page per entry of `pages`, the font embedded as a Type0 font with a
// ToUnicode map. Throws std::runtime_error on failure, also for a character the font lacks.
glyph_layout make_glyph_pdf(const std::filesystem::path& path,
                            const std::vector<std::vector<glyph_run>>& pages,
                            const pdf_options& options = {});

// The width of a run as make_glyph_pdf draws it, for placing runs next to each other.
float run_width(const glyph_run& run);

// Writes `target` as a scan of the PDF at `source`: each page listed in `scanned_pages`
// (zero-based; every page when the list is empty) becomes a page of the same size that only
// draws an image of it, drawn in grey at `dots_per_inch`, as a scanner would give it; the other
// pages are copied as they are. Throws std::runtime_error on failure.
void make_scanned_pdf(const std::filesystem::path& source, const std::filesystem::path& target,
                      int dots_per_inch, const std::vector<int>& scanned_pages = {});

// The lines of MuPDF's structured text of one page (zero-based), each in MuPDF's character
// order, in UTF-8: what a producer's drawing order looks like before any reordering.
std::vector<std::string> stext_lines(const std::filesystem::path& path, int page_index);

}  // namespace velmora::testing

#pragma once
// Real PDF files for tests, written with MuPDF: text pages in Helvetica, optionally encrypted,
// plus the damaged and annotated variants that reading and delivery tests need.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

struct pdf_options {
  // Non-empty: the file is AES-128 encrypted and needs this password to be read.
  std::string user_password;
  float width = 612;
  float height = 792;
};

// Writes a PDF with one page per entry of `page_texts`. Each '\n'-separated line of a page's
// text is shown as one line of ASCII text; an empty text gives a page with no text at all.
// Lines shrink to fit when a page holds many. Throws std::runtime_error on failure.
void make_pdf(const std::filesystem::path& path, const std::vector<std::string>& page_texts,
              const pdf_options& options = {});

// The same document as bytes.
std::string make_pdf_bytes(const std::vector<std::string>& page_texts,
                           const pdf_options& options = {});

// Writes a valid three-page PDF cut off after `kept_fraction` of its bytes.
void make_damaged_pdf(const std::filesystem::path& path, double kept_fraction = 0.5);

struct rect {
  float x0, y0, x1, y1;
};

// For each page of the PDF in `pdf_bytes`, the rectangles of its highlight annotations in
// document order. Throws std::runtime_error when the bytes do not open as a PDF.
std::vector<std::vector<rect>> highlight_rects(std::string_view pdf_bytes);

// The number of pages of the PDF in `pdf_bytes`.
int page_count_of(std::string_view pdf_bytes);

}  // namespace velmora::testing

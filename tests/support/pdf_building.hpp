#pragma once
// What the makers of test PDFs share, internal to tests/support: the MuPDF calls that build a
// document's pages, fonts and metadata, which Velmora's MuPDF layer has no use for, made on that
// layer's contexts and documents (the layer opens, counts, copies, draws and writes them). As
// in the layer, each fz_try lives in a short function whose locals are plain C values, and a
// caught failure becomes an exception outside it.

#include <filesystem>
#include <string>
#include <vector>

#include "pdf/mupdf.hpp"
#include "support/pdf_maker.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace velmora::testing::pdf_building {

inline fz_context* raw(pdf::context& ctx) { return static_cast<fz_context*>(ctx.raw()); }
inline pdf_document* raw(const pdf::document& doc) { return static_cast<pdf_document*>(doc.raw()); }
inline pdf_page* raw(const pdf::page& page) { return static_cast<pdf_page*>(page.raw()); }

// Throws std::runtime_error: `what`, then the message of the failure MuPDF just caught.
[[noreturn]] void fail(pdf::context& ctx, const std::string& what);

// A font loaded with a context, dropped with the object (before the context).
class font {
 public:
  // One of PDF's standard 14 fonts ("Helvetica"), or a font file. Throw std::runtime_error.
  static font standard(pdf::context& ctx, const char* name);
  static font from_file(pdf::context& ctx, const char* file);
  font(font&& other) noexcept;
  ~font();
  font& operator=(font&&) = delete;
  fz_font* get() const { return font_; }

 private:
  font(pdf::context& ctx, fz_font* f) : ctx_(&ctx), font_(f) {}
  pdf::context* ctx_;
  fz_font* font_;
};

// Adds to `doc` one page of `options`' size per content stream of `contents`, all sharing one
// resource dictionary whose font F1 is `font`: embedded as a CID font (the streams show glyph
// ids) or as a simple font in Latin encoding; then the information entries and the XMP packet of
// `options`. Throws std::runtime_error.
void add_pages(pdf::context& ctx, pdf::document& doc, fz_font* font, bool cid_font,
               const std::vector<std::string>& contents, const pdf_options& options);

// The whole file of `doc`, as written with MuPDF's default options: uncompressed, and
// AES-128 encrypted when `user_password` is not empty. Throws std::runtime_error.
std::string written(pdf::context& ctx, const pdf::document& doc, const std::string& user_password);

}  // namespace velmora::testing::pdf_building

// What the PDF maker reads back from PDFs: their pages, highlights, pixels and lines.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf/mupdf.hpp"
#include "support/pdf_building.hpp"
#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

using namespace pdf_building;

namespace {

// Runs `read`, a failure of the MuPDF layer becoming std::runtime_error with `what` before its
// message: a test that expects pdf::error of the code it tests never takes a failure of its
// own reading for one.
template <typename reader>
auto reading(const std::string& what, reader&& read) {
  try {
    return read();
  } catch (const pdf::error& e) {
    throw std::runtime_error(what + ": " + e.what());
  }
}

// A PDF given as bytes, opened from a file of its own by the MuPDF layer.
struct opened_bytes {
  temp_dir dir;
  pdf::context ctx;
  pdf::document doc;

  explicit opened_bytes(std::string_view bytes) : doc(open(dir, ctx, bytes)) {}

 private:
  static pdf::document open(const temp_dir& dir, pdf::context& ctx, std::string_view bytes) {
    write_file(dir / "opened.pdf", bytes);
    return reading("cannot open PDF bytes", [&] { return ctx.open_pdf(dir / "opened.pdf"); });
  }
};

// Fills `out` with x0,y0,x1,y1 of each highlight of the page, `max` at most; returns how many
// the page has, or -1.
int try_highlights(fz_context* ctx, pdf_page* page, float* out, int max) {
  int count = 0;
  fz_var(count);
  fz_try(ctx) {
    for (pdf_annot* a = pdf_first_annot(ctx, page); a; a = pdf_next_annot(ctx, a)) {
      if (pdf_annot_type(ctx, a) != PDF_ANNOT_HIGHLIGHT) continue;
      if (count < max) {
        fz_rect r = pdf_bound_annot(ctx, a);
        out[4 * count] = r.x0;
        out[4 * count + 1] = r.y0;
        out[4 * count + 2] = r.x1;
        out[4 * count + 3] = r.y1;
      }
      ++count;
    }
  }
  fz_catch(ctx) { count = -1; }
  return count;
}

// The page's contents (its annotations left out) drawn in grey at half MuPDF's 72 dpi.
fz_pixmap* try_contents_pixels(fz_context* ctx, pdf_page* page) {
  fz_pixmap* pixmap = nullptr;
  fz_var(pixmap);
  fz_try(ctx) {
    pixmap = pdf_new_pixmap_from_page_contents_with_usage(ctx, page, fz_scale(0.5f, 0.5f),
                                                          fz_device_gray(ctx), 0, "View");
  }
  fz_catch(ctx) { pixmap = nullptr; }
  return pixmap;
}

}  // namespace

std::vector<std::vector<rect>> highlight_rects(std::string_view pdf_bytes) {
  opened_bytes pdf(pdf_bytes);
  const int pages = reading("cannot count pages", [&] { return pdf.doc.page_count(); });
  std::vector<std::vector<rect>> result;
  for (int i = 0; i < pages; ++i) {
    const pdf::page page =
        reading("cannot read page annotations", [&] { return pdf.doc.load_page(i); });
    std::vector<float> coords(4 * 4096);
    int n = try_highlights(raw(pdf.ctx), raw(page), coords.data(), 4096);
    if (n < 0) fail(pdf.ctx, "cannot read page annotations");
    if (n > 4096) {
      coords.resize(4 * static_cast<std::size_t>(n));
      n = try_highlights(raw(pdf.ctx), raw(page), coords.data(), n);
    }
    std::vector<rect> rects;
    for (int k = 0; k < n; ++k)
      rects.push_back({coords[4 * k], coords[4 * k + 1], coords[4 * k + 2], coords[4 * k + 3]});
    result.push_back(std::move(rects));
  }
  return result;
}

int page_count_of(std::string_view pdf_bytes) {
  opened_bytes pdf(pdf_bytes);
  return reading("cannot count pages", [&] { return pdf.doc.page_count(); });
}

std::vector<unsigned char> page_pixels(std::string_view pdf_bytes, int index) {
  opened_bytes pdf(pdf_bytes);
  const pdf::page page = reading("cannot render", [&] { return pdf.doc.load_page(index); });
  fz_pixmap* pixmap = try_contents_pixels(raw(pdf.ctx), raw(page));
  if (!pixmap) fail(pdf.ctx, "cannot render");
  std::vector<unsigned char> pixels(
      pixmap->samples,
      pixmap->samples + static_cast<std::size_t>(pixmap->w) * static_cast<std::size_t>(pixmap->h));
  fz_drop_pixmap(raw(pdf.ctx), pixmap);
  return pixels;
}

std::vector<std::string> stext_lines(const std::filesystem::path& path, int page_index) {
  pdf::context ctx;
  const std::string text = reading("cannot read the text of " + path.string(), [&] {
    return ctx.open_pdf(path).load_page(page_index).extract_plain_text();
  });
  // MuPDF's plain text ends each line with '\n' and each block with one more; no line is empty.
  return lines_of(text);
}

}  // namespace velmora::testing

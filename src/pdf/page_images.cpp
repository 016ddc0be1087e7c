/*
 * Measures a page's bounds, how much of it images cover, and its pixels in grey. Image measuring
 * and drawing both run the page's contents through a MuPDF device inside run_limited, which arms
 * the context's watchdog and then reports whether a limit was hit. The try_ functions hold the
 * fz_try blocks and hand back a flag or a null pointer. The page methods turn that into a thrown
 * pdf::error, so MuPDF's error state must still be untouched when they do. Bounds are read
 * directly, without the watchdog.
 */
#include "pdf/mupdf_internal.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace velmora::pdf {

namespace {

// A device that only notes where images are drawn. Nothing is decoded: the images arrive as
// MuPDF's image objects, whose size is known before any pixel is.
struct image_measure_device {
  // Must stay the first member: MuPDF hands the callbacks a pointer to it, which note_image casts
  // back to the whole struct.
  fz_device super;
  fz_rect page;
  double page_area;
  double covered_area;
  double largest_area;
  double largest_dpi;
};

// Adds the part of the image that lies on the page to the running sums. A rotated or skewed image
// counts with its upright bounding box, and one wholly off the page is ignored.
void note_image(fz_device* dev, const fz_image* image, fz_matrix ctm) {
  auto* d = reinterpret_cast<image_measure_device*>(dev);
  const fz_rect drawn = fz_intersect_rect(fz_transform_rect(fz_unit_rect, ctm), d->page);
  if (fz_is_empty_rect(drawn)) return;
  const double area = static_cast<double>(drawn.x1 - drawn.x0) * (drawn.y1 - drawn.y0);
  d->covered_area += area;
  if (area <= d->largest_area) return;
  d->largest_area = area;
  // The image's unit square becomes the parallelogram of ctm: its first side is the drawn width.
  const double drawn_width = std::hypot(static_cast<double>(ctm.a), static_cast<double>(ctm.b));
  // Uses the unclipped width, so an image hanging over the page edge keeps its true resolution:
  // 2550 pixels drawn 612 points wide give 2550 * 72 / 612 = 300. Taking the length of (a, b)
  // gives the same for an image turned by 90 degrees.
  d->largest_dpi = drawn_width > 0 ? image->w * 72.0 / drawn_width : 0;
}

void measure_fill_image(fz_context*, fz_device* dev, fz_image* image, fz_matrix ctm, float,
                        fz_color_params) {
  note_image(dev, image, ctm);
}

void measure_fill_image_mask(fz_context*, fz_device* dev, fz_image* image, fz_matrix ctm,
                             fz_colorspace*, const float*, float, fz_color_params) {
  note_image(dev, image, ctm);
}

void measure_clip_image_mask(fz_context*, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect) {
  note_image(dev, image, ctm);
}

bool try_measure_images(fz_context* ctx, pdf_page* pg, fz_cookie* cookie,
                        image_measure_device* result) {
  image_measure_device* dev = nullptr;
  bool ok = true;
  // fz_try is built on setjmp, so locals changed inside it and read afterwards need fz_var, or
  // they may hold stale values.
  fz_var(dev);
  fz_var(ok);
  fz_try(ctx) {
    // The device comes zeroed, so the sums start at 0 and the callbacks left unset are skipped by
    // MuPDF.
    dev = fz_new_derived_device(ctx, image_measure_device);
    dev->super.fill_image = measure_fill_image;
    dev->super.fill_image_mask = measure_fill_image_mask;
    dev->super.clip_image_mask = measure_clip_image_mask;
    dev->page = fz_bound_page(ctx, &pg->super);
    dev->page_area =
        static_cast<double>(dev->page.x1 - dev->page.x0) * (dev->page.y1 - dev->page.y0);
    // The identity matrix keeps each image's ctm in the same page units as dev->page.
    fz_run_page(ctx, &pg->super, &dev->super, fz_identity, cookie);
    fz_close_device(ctx, &dev->super);
    *result = *dev;
  }
  fz_always(ctx) { fz_drop_device(ctx, &dev->super); }
  fz_catch(ctx) { ok = false; }
  return ok;
}

// Draws the page in grey on white at `scale` pixels per unit; NULL on failure.
fz_pixmap* try_draw_grey(fz_context* ctx, pdf_page* pg, float scale, fz_cookie* cookie) {
  fz_pixmap* pix = nullptr;
  fz_device* dev = nullptr;
  fz_var(pix);
  fz_var(dev);
  fz_try(ctx) {
    const fz_matrix ctm = fz_scale(scale, scale);
    // At 150 dpi a 612 by 792 page has scale 2.0833 and gets a box of 1275 by 1650 pixels.
    const fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, &pg->super), ctm));
    pix = fz_new_pixmap_with_bbox(ctx, fz_device_gray(ctx), box, nullptr, 0);
    fz_clear_pixmap_with_value(ctx, pix, 255);
    // The scale goes in through fz_run_page alone; giving it to the device as well would apply it
    // twice.
    dev = fz_new_draw_device(ctx, fz_identity, pix);
    fz_run_page(ctx, &pg->super, dev, ctm, cookie);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) { fz_drop_device(ctx, dev); }
  fz_catch(ctx) {
    fz_drop_pixmap(ctx, pix);
    pix = nullptr;
  }
  return pix;
}

bool try_bound(fz_context* ctx, pdf_page* pg, fz_rect* box) {
  bool ok = true;
  fz_var(ok);
  fz_try(ctx) { *box = pdf_bound_page(ctx, pg); }
  fz_catch(ctx) { ok = false; }
  return ok;
}

// Arms the page deadline around one run of the page; true when a limit stopped it, whether or
// not MuPDF reported the failure (it carries on past some).
template <typename run>
bool run_limited(context& c, run&& body) {
  auto& state = c.allocation();
  // Marks left by earlier work on this context would make this run look stopped.
  state.clear_limit_marks();
  fz_cookie cookie;
  std::memset(&cookie, 0, sizeof cookie);
  state.arm(&cookie, c.get_limits().max_page_seconds);
  body(&cookie);
  // The cookie lives in this stack frame, so the watchdog must let go of it before returning. For
  // that reason body must report failure through its captures and not throw.
  state.disarm();
  return state.timed_out.load(std::memory_order_relaxed) ||
         state.refused.load(std::memory_order_relaxed);
}

}  // namespace

rect page::bounds() const {
  fz_context* ctx = as_ctx(ctx_->raw());
  fz_rect box{};
  if (!try_bound(ctx, as_page(page_), &box)) throw error(fz_caught_message(ctx));
  return {box.x0, box.y0, box.x1, box.y1};
}

image_cover page::measure_images() const {
  image_measure_device result{};
  bool ok = false;
  const bool hit_limit = run_limited(*ctx_, [&](fz_cookie* cookie) {
    ok = try_measure_images(as_ctx(ctx_->raw()), as_page(page_), cookie, &result);
  });
  if (!ok || hit_limit) throw_caught(*ctx_, "measuring the page's images");
  image_cover cover;
  // Two images covering 0.6 and 0.7 of the page sum to 1.3 and give 1; a page without area keeps
  // share 0.
  if (result.page_area > 0) cover.share = std::min(1.0, result.covered_area / result.page_area);
  cover.dots_per_inch = result.largest_dpi;
  return cover;
}

grey_image page::render_grey(double dots_per_inch) const {
  fz_context* ctx = as_ctx(ctx_->raw());
  const auto scale = static_cast<float>(dots_per_inch / 72.0);
  fz_pixmap* pix = nullptr;
  const bool hit_limit = run_limited(
      *ctx_, [&](fz_cookie* cookie) { pix = try_draw_grey(ctx, as_page(page_), scale, cookie); });
  // A run stopped by a limit can still return a pixmap, but one only partly drawn, so it is
  // dropped here, before throw_caught leaves the function.
  if (pix && hit_limit) {
    fz_drop_pixmap(ctx, pix);
    pix = nullptr;
  }
  if (!pix) throw_caught(*ctx_, "drawing the page");
  grey_image image;
  image.width = fz_pixmap_width(ctx, pix);
  image.height = fz_pixmap_height(ctx, pix);
  image.scale = scale;
  image.origin_x = fz_pixmap_x(ctx, pix);
  image.origin_y = fz_pixmap_y(ctx, pix);
  const auto stride = static_cast<std::size_t>(fz_pixmap_stride(ctx, pix));
  const unsigned char* samples = fz_pixmap_samples(ctx, pix);
  const auto width = static_cast<std::size_t>(image.width);
  // The vector's memory comes from the C++ heap, outside the context's cap, and resize may throw
  // while pix is still a raw pointer.
  try {
    image.pixels.resize(width * static_cast<std::size_t>(image.height));
  } catch (...) {
    fz_drop_pixmap(ctx, pix);
    throw;
  }
  // Copies row by row because MuPDF's stride may differ from the width, while the result's rows
  // are packed without gaps.
  for (std::size_t row = 0; row < static_cast<std::size_t>(image.height); ++row)
    std::memcpy(image.pixels.data() + row * width, samples + row * stride, width);
  fz_drop_pixmap(ctx, pix);
  return image;
}

}  // namespace velmora::pdf

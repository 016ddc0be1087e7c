// Pages as images: measuring what a page's images cover, and drawing a page in grey.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pdf/mupdf.hpp"
#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"

namespace velmora::pdf {
namespace {

using testing::temp_dir;

// The share of dark pixels in a rectangle of page units.
double dark_share(const grey_image& image, float x0, float y0, float x1, float y1) {
  int dark = 0, all = 0;
  // The edges are scaled to pixels and cut to whole numbers, with the far edge left out: at 144
  // dpi the scale is 2, so x from 36 to 150 covers columns 72 to 299.
  for (int py = static_cast<int>(y0 * image.scale); py < static_cast<int>(y1 * image.scale); ++py)
    for (int px = static_cast<int>(x0 * image.scale); px < static_cast<int>(x1 * image.scale);
         ++px) {
      ++all;
      // The pixels lie row by row, one byte each and without padding. The cast comes before the
      // multiplication, so the index is not computed in int.
      if (image.pixels[static_cast<std::size_t>(py) * image.width + px] < 128) ++dark;
    }
  // A rectangle without pixels gives 0, not a division by zero.
  return all ? static_cast<double>(dark) / all : 0;
}

TEST(mupdf_images, a_scan_is_covered_by_its_image_and_a_text_page_is_not) {
  temp_dir dir;
  testing::make_pdf(dir / "text.pdf", {"Words on a page", ""});
  // Only page 0 becomes an image; page 1 is copied as it is, so one file gives both a covered and
  // an uncovered page.
  testing::make_scanned_pdf(dir / "text.pdf", dir / "scan.pdf", 150, {0});
  struct {
    const char* name;
    std::filesystem::path file;
    int index;
    double share;
    double dots_per_inch;
  } cases[] = {
      {"text page", dir / "text.pdf", 0, 0, 0},
      {"empty page", dir / "text.pdf", 1, 0, 0},
      {"scanned page", dir / "scan.pdf", 0, 1, 150},
      {"copied empty page beside a scan", dir / "scan.pdf", 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    context ctx;
    document doc = ctx.open_pdf(c.file);
    const image_cover cover = doc.load_page(c.index).measure_images();
    // A share of 1 means that images cover the whole page. Without an image both numbers are 0.
    EXPECT_NEAR(cover.share, c.share, 0.01);
    EXPECT_NEAR(cover.dots_per_inch, c.dots_per_inch, 1);
  }
}

TEST(mupdf_images, draws_a_page_in_grey_at_the_asked_resolution) {
  temp_dir dir;
  testing::pdf_options small;
  small.width = 300;
  small.height = 200;
  testing::make_pdf(dir / "text.pdf", {"Words at the top left"}, small);
  context ctx;
  document doc = ctx.open_pdf(dir / "text.pdf");
  const page p = doc.load_page(0);
  const rect box = p.bounds();
  EXPECT_EQ(box.x1 - box.x0, 300);
  EXPECT_EQ(box.y1 - box.y0, 200);
  // Page units are 1/72 inch, so 300 by 200 units give 600 by 400 pixels at 144 dpi. At 300 dpi
  // they give 1250 by 833.3, which is why the sizes may differ by one.
  for (double dpi : {72.0, 144.0, 300.0}) {
    SCOPED_TRACE(dpi);
    const grey_image image = p.render_grey(dpi);
    EXPECT_NEAR(image.width, 300 * dpi / 72, 1);
    EXPECT_NEAR(image.height, 200 * dpi / 72, 1);
    EXPECT_FLOAT_EQ(image.scale, static_cast<float>(dpi / 72));
    // dark_share indexes the pixels without a bounds check, so the test must end here if the size
    // is wrong.
    ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height);
    // The line stands in the first 20 units below the top margin; the lower half is white.
    EXPECT_GT(dark_share(image, 36, 36, 150, 56), 0.05);
    EXPECT_EQ(dark_share(image, 0, 100, 300, 200), 0);
  }
}

TEST(mupdf_images, drawing_is_held_to_the_memory_cap) {
  temp_dir dir;
  testing::make_pdf(dir / "text.pdf", {"A page"});
  // The cap is 8 MiB, or 8,388,608 bytes. The drawing below needs 10,200 × 13,200 = 134,640,000
  // bytes at one byte a pixel, about 16 times as much.
  context ctx(limits{.max_memory = std::size_t{8} << 20});
  document doc = ctx.open_pdf(dir / "text.pdf");
  const page p = doc.load_page(0);
  // 1200 dpi: 10,200 by 13,200 pixels, far past the cap.
  try {
    (void)p.render_grey(1200);
    ADD_FAILURE() << "no error past the memory cap";
  } catch (const error& e) {
    EXPECT_NE(std::string(e.what()).find("memory"), std::string::npos) << e.what();
  }
  // The context stays usable for an ordinary drawing.
  EXPECT_GT(p.render_grey(72).width, 0);
}

}  // namespace
}  // namespace velmora::pdf

// The pages of glyph runs of the PDF maker (make_glyph_pdf, run_width).

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf/mupdf.hpp"
#include "support/pdf_building.hpp"
#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"
#include "text/utf8.hpp"

namespace velmora::testing {

using namespace pdf_building;

namespace {

// DejaVu Sans from Debian's fonts-dejavu-core: Latin, Hebrew (with points) and Arabic.
constexpr const char* glyph_font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The font's glyph for `c` and its advance in em; false when the font has no such glyph.
bool try_glyph(fz_context* ctx, fz_font* font, char32_t c, int* gid, float* advance) {
  bool ok = true;
  fz_var(ok);
  fz_try(ctx) {
    *gid = fz_encode_character(ctx, font, static_cast<int>(c));
    *advance = fz_advance_glyph(ctx, font, *gid, 0);
  }
  fz_catch(ctx) { ok = false; }
  return ok && *gid > 0;
}

// Places the glyphs of one run and writes their showing operators to `out`; returns the spans.
std::vector<glyph_span> place_run(pdf::context& ctx, fz_font* font, const glyph_run& run,
                                  float page_height, std::string& out) {
  const std::u32string text = text::decode_utf8_lenient(run.text);
  const bool rightwards = run.order == glyph_run::drawing::left_to_right;
  std::vector<glyph_span> spans;
  float pen = run.x;
  char op[96];
  for (const char32_t c : text) {
    if (c == U' ' && !run.space_glyphs) {
      const float gap = run.word_gap * run.size;
      spans.push_back(rightwards ? glyph_span{pen, pen + gap} : glyph_span{pen - gap, pen});
      pen += rightwards ? gap : -gap;
      continue;
    }
    int gid = 0;
    float advance = 0;
    if (!try_glyph(raw(ctx), font, c, &gid, &advance))
      throw std::runtime_error("the test font has no glyph for U+" +
                               std::to_string(static_cast<unsigned>(c)));
    const float width = advance * run.size;
    float left = 0;
    if (width <= 0) {
      // A combining mark: its outline lies left of its origin, over the glyph before it, so its
      // origin goes to that glyph's right edge.
      left = spans.empty() ? pen : spans.back().x1;
    } else {
      left = rightwards ? pen : pen - width;
      pen += rightwards ? width : -width;
    }
    spans.push_back({left, left + std::max(width, 0.0f)});
    std::snprintf(op, sizeof op, "1 0 0 1 %.3f %.3f Tm <%04X> Tj\n", static_cast<double>(left),
                  static_cast<double>(page_height - run.y), static_cast<unsigned>(gid));
    out += op;
  }
  return spans;
}

}  // namespace

glyph_layout make_glyph_pdf(const std::filesystem::path& path,
                            const std::vector<std::vector<glyph_run>>& pages,
                            const pdf_options& options) {
  pdf::context ctx;
  const font dejavu = font::from_file(ctx, glyph_font_file);
  glyph_layout layout;
  std::vector<std::string> streams;
  for (const auto& runs : pages) {
    std::string stream;
    auto& page_layout = layout.emplace_back();
    for (const auto& run : runs) {
      char font_op[48];
      std::snprintf(font_op, sizeof font_op, "BT /F1 %.3f Tf\n", static_cast<double>(run.size));
      stream += font_op;
      page_layout.push_back(place_run(ctx, dejavu.get(), run, options.height, stream));
      stream += "ET\n";
    }
    streams.push_back(std::move(stream));
  }
  pdf::document doc = ctx.create_pdf();
  add_pages(ctx, doc, dejavu.get(), true, streams, options);
  write_file(path, written(ctx, doc, options.user_password));
  return layout;
}

float run_width(const glyph_run& run) {
  pdf::context ctx;
  const font dejavu = font::from_file(ctx, glyph_font_file);
  std::string ignored;
  const auto spans = place_run(ctx, dejavu.get(), run, 0, ignored);
  if (spans.empty()) return 0;
  float left = spans.front().x0, right = spans.front().x1;
  for (const auto& s : spans) {
    left = std::min(left, s.x0);
    right = std::max(right, s.x1);
  }
  return right - left;
}

}  // namespace velmora::testing

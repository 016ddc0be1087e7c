#include "text/reading_order.hpp"

#include <cmath>
#include <cstddef>
#include <utility>

#include "text/bidi_algorithm.hpp"
#include "text/bidi_class.hpp"
#include "text/line_assembly.hpp"
#include "text/line_pieces.hpp"
#include "text/utf8.hpp"

namespace velmora::text {

namespace {

class builder {
 public:
  explicit builder(const text_page& page) : page_(page) {}

  ordered_text build() {
    collect_lines();
    const std::vector<std::size_t> root_of = join_pieces(lines_);
    members_.assign(lines_.size(), {});
    for (std::size_t i = 0; i < lines_.size(); ++i) members_[root_of[i]].push_back(i);
    std::size_t next = 0;
    for (std::size_t b = 0; b < page_.blocks.size(); ++b) {
      for (std::size_t l = 0; l < page_.blocks[b].lines.size(); ++l, ++next) {
        // A visual line is written where its first line stands in page order; its later pieces
        // were written with it.
        if (root_of[next] != next) continue;
        emit_line(next);
        push(U'\n', -1);
      }
      push(U'\n', -1);
    }
    return std::move(out_);
  }

 private:
  void collect_lines() {
    std::int32_t glyph_index = 0;
    for (const text_block& block : page_.blocks) {
      for (const text_line& line : block.lines) {
        const line_piece info = measure_line(line, glyph_index);
        for (const glyph& g : line.glyphs) {
          glyphs_.push_back(&g);
          out_.boxes.push_back(g.box);
          out_.line_of.push_back(-1);
          out_.place_of.push_back(-1);
          ++glyph_index;
        }
        if (info.rtl) {
          page_rtl_letters_ += info.rtl_letters;
          page_ltr_letters_ += info.ltr_letters;
        }
        lines_.push_back(info);
      }
    }
  }

  void push(char32_t c, std::int32_t glyph) {
    out_.text.push_back(c);
    out_.glyph_of.push_back(glyph);
  }

  void place(std::int32_t glyph, std::int32_t line, std::int32_t position) {
    out_.line_of[static_cast<std::size_t>(glyph)] = line;
    out_.place_of[static_cast<std::size_t>(glyph)] = position;
  }

  // Writes the visual line whose first line is `root`.
  void emit_line(std::size_t root) {
    const auto& members = members_[root];
    const auto line = static_cast<std::int32_t>(root);
    bool rtl = false;
    for (std::size_t m : members) rtl = rtl || lines_[m].rtl;
    if (!rtl) {
      // As MuPDF has it: drawing order (a visual line without right-to-left text is one line).
      std::int32_t position = 0;
      for (std::size_t m : members) {
        const line_piece& info = lines_[m];
        for (std::size_t i = 0; i < info.line->glyphs.size(); ++i) {
          const std::int32_t g = info.first_glyph + static_cast<std::int32_t>(i);
          place(g, line, position++);
          push(glyphs_[static_cast<std::size_t>(g)]->c, g);
        }
      }
      return;
    }
    const std::vector<unit> units = assemble_line(lines_, members, glyphs_);
    std::int32_t position = 0;
    std::size_t strong_rtl = 0, strong_ltr = 0;
    bidi_class leftmost = bidi_class::ON, rightmost = bidi_class::ON;
    std::vector<bidi_class> classes;
    classes.reserve(units.size());
    for (const unit& u : units) {
      classes.push_back(u.cls);
      if (u.base >= 0) {
        place(u.base, line, position);
        for (std::int32_t m : u.marks) place(m, line, position);
        ++position;
      }
      const bool strong = is_strong_rtl(u.cls) || u.cls == bidi_class::L;
      if (!strong) continue;
      const bidi_class direction = u.cls == bidi_class::L ? bidi_class::L : bidi_class::R;
      if (leftmost == bidi_class::ON) leftmost = direction;
      rightmost = direction;
      if (direction == bidi_class::R) ++strong_rtl;
      else ++strong_ltr;
    }
    const int paragraph_level =
        reads_right_to_left(leftmost, rightmost, strong_rtl, strong_ltr) ? 1 : 0;
    for (const std::size_t i : reordered(resolve_levels(classes, paragraph_level))) {
      const unit& u = units[i];
      push(u.c, u.base);
      for (std::int32_t m : u.marks) push(glyphs_[static_cast<std::size_t>(m)]->c, m);
    }
  }

  // The direction of a line, the one in which its first letter in reading order (Unicode's rule
  // for a paragraph) can be its first letter: a line that reads right to left begins at its
  // right end, so it has a right-to-left letter there. When both directions fit, the line goes
  // with most letters of the page's lines that hold right-to-left text (a Hebrew line that ends
  // on a formula, an English line that ends on a Hebrew word); when neither does, with most of
  // its own letters.
  bool reads_right_to_left(bidi_class leftmost, bidi_class rightmost, std::size_t rtl,
                           std::size_t ltr) const {
    const bool rtl_fits = rightmost == bidi_class::R;
    const bool ltr_fits = leftmost == bidi_class::L;
    if (rtl_fits && !ltr_fits) return true;
    if (ltr_fits && !rtl_fits) return false;
    if (rtl_fits && ltr_fits) return page_rtl_letters_ >= page_ltr_letters_;
    return rtl >= ltr;
  }

  const text_page& page_;
  std::vector<line_piece> lines_;
  std::vector<std::vector<std::size_t>> members_;
  std::vector<const glyph*> glyphs_;  // every glyph of the page, by its index
  std::size_t page_rtl_letters_ = 0;
  std::size_t page_ltr_letters_ = 0;
  ordered_text out_;
};

}  // namespace

std::string ordered_text::utf8() const { return encode_utf8(text); }

ordered_text reading_order(const text_page& page) {
  // A hostile page may place glyphs at infinity or at no number at all; such a glyph counts as
  // standing at the origin, so that every comparison of positions stays an ordering.
  auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
  text_page clean = page;
  for (auto& block : clean.blocks) {
    for (auto& line : block.lines) {
      if (!std::isfinite(line.dir.x) || !std::isfinite(line.dir.y)) line.dir = {1, 0};
      for (auto& g : line.glyphs) {
        for (point* p : {&g.box.ul, &g.box.ur, &g.box.ll, &g.box.lr, &g.origin}) {
          p->x = finite(p->x);
          p->y = finite(p->y);
        }
        g.size = finite(g.size);
      }
    }
  }
  return builder(clean).build();
}

}  // namespace velmora::text

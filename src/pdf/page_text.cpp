#include "pdf/mupdf_internal.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "text/case_folding.hpp"
#include "text/character_properties.hpp"
#include "text/phrase_match.hpp"
#include "text/reading_order.hpp"
#include "text/utf8.hpp"

namespace velmora::pdf {

namespace {

static_assert(sizeof(text::quad) == sizeof(fz_quad), "text::quad mirrors fz_quad");
static_assert(sizeof(text::point) == sizeof(fz_point), "text::point mirrors fz_point");

// Runs the page into a structured-text page (options all off, as MuPDF's own plain text and
// search use); NULL on failure.
fz_stext_page* try_stext(fz_context* ctx, pdf_page* pg, fz_cookie* cookie) {
  fz_stext_page* text = nullptr;
  fz_device* dev = nullptr;
  fz_var(text);
  fz_var(dev);
  fz_try(ctx) {
    fz_stext_options options;
    std::memset(&options, 0, sizeof options);
    text = fz_new_stext_page(ctx, fz_bound_page(ctx, &pg->super));
    dev = fz_new_stext_device(ctx, text, &options);
    fz_run_page(ctx, &pg->super, dev, fz_identity, cookie);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) { fz_drop_device(ctx, dev); }
  fz_catch(ctx) {
    fz_drop_stext_page(ctx, text);
    text = nullptr;
  }
  return text;
}

// MuPDF's plain text of a structured-text page; NULL on failure.
fz_buffer* try_plain_text(fz_context* ctx, fz_stext_page* text) {
  fz_buffer* buf = nullptr;
  fz_var(buf);
  fz_try(ctx) { buf = fz_new_buffer_from_stext_page(ctx, text); }
  fz_catch(ctx) { buf = nullptr; }
  return buf;
}

// As fz_search_page, on a page already run: the number of hits or -1.
int try_search_stext(fz_context* ctx, fz_stext_page* text, const char* needle, int* marks,
                     fz_quad* quads, int max) {
  int count = -1;
  fz_var(count);
  fz_try(ctx) { count = fz_search_stext_page(ctx, text, needle, marks, quads, max); }
  fz_catch(ctx) { count = -1; }
  return count;
}

// True when some character of the page passes `test`.
bool stext_holds(const fz_stext_page* text, bool (*test)(char32_t)) {
  for (const fz_stext_block* b = text->first_block; b; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (const fz_stext_line* l = b->u.t.first_line; l; l = l->next)
      for (const fz_stext_char* c = l->first_char; c; c = c->next)
        if (c->c > 0 && test(static_cast<char32_t>(c->c))) return true;
  }
  return false;
}

bool stext_holds_rtl(const fz_stext_page* text) { return stext_holds(text, text::is_rtl); }

// True when the page holds a letter whose accent the index leaves out of its words: MuPDF's own
// search would not find it by the letter without the accent.
bool stext_holds_folded_accents(const fz_stext_page* text) {
  return stext_holds(text, text::search_folds_accent);
}

text::quad to_quad(const fz_quad& q) {
  return text::quad{{q.ul.x, q.ul.y}, {q.ur.x, q.ur.y}, {q.ll.x, q.ll.y}, {q.lr.x, q.lr.y}};
}

// The text blocks of a structured-text page as the reading-order layer takes them.
text::text_page copy_text_page(const fz_stext_page* text) {
  text::text_page page;
  for (const fz_stext_block* b = text->first_block; b; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    text::text_block& block = page.blocks.emplace_back();
    for (const fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
      text::text_line& line = block.lines.emplace_back();
      line.dir = text::point{l->dir.x, l->dir.y};
      for (const fz_stext_char* c = l->first_char; c; c = c->next) {
        const char32_t code = c->c >= 0 ? static_cast<char32_t>(c->c) : U'\uFFFD';
        line.glyphs.push_back(
            text::glyph{code, to_quad(c->quad), c->size, text::point{c->origin.x, c->origin.y}});
      }
    }
  }
  return page;
}

bool try_highlight(fz_context* ctx, pdf_page* pg, const fz_quad* quads, int n) {
  pdf_annot* annot = nullptr;
  bool ok = true;
  fz_var(annot);
  fz_var(ok);
  fz_try(ctx) {
    annot = pdf_create_annot(ctx, pg, PDF_ANNOT_HIGHLIGHT);
    pdf_set_annot_quad_points(ctx, annot, n, quads);
    // Without an update the annotation has neither appearance nor rectangle.
    pdf_update_annot(ctx, annot);
  }
  fz_always(ctx) { pdf_drop_annot(ctx, annot); }
  fz_catch(ctx) { ok = false; }
  return ok;
}

std::string buffer_text(fz_context* ctx, fz_buffer* buf) {
  unsigned char* data = nullptr;
  std::size_t size = fz_buffer_storage(ctx, buf, &data);
  std::string text(reinterpret_cast<const char*>(data), size);
  fz_drop_buffer(ctx, buf);
  return text;
}

struct stext_deleter {
  fz_context* ctx;
  void operator()(fz_stext_page* text) const { fz_drop_stext_page(ctx, text); }
};
using stext_holder = std::unique_ptr<fz_stext_page, stext_deleter>;

// Runs the page into structured text under the context's time limit. Throws pdf::error.
stext_holder run_text(context& c, pdf_page* pg) {
  fz_context* ctx = as_ctx(c.raw());
  auto& state = c.allocation();
  state.clear_limit_marks();
  fz_cookie cookie;
  std::memset(&cookie, 0, sizeof cookie);
  state.arm(&cookie, c.get_limits().max_page_seconds);
  stext_holder text(try_stext(ctx, pg, &cookie), stext_deleter{ctx});
  state.disarm();
  // An aborted run and a refused allocation may both end without an error from MuPDF (it
  // carries on past some failures); either still fails the page.
  const bool hit_limit = state.timed_out.load(std::memory_order_relaxed) ||
                         state.refused.load(std::memory_order_relaxed);
  if (text && hit_limit) text.reset();
  if (!text) throw_caught(c);
  return text;
}

// MuPDF's plain text of a page already run. Throws pdf::error.
std::string plain_text(context& c, fz_stext_page* text) {
  fz_context* ctx = as_ctx(c.raw());
  fz_buffer* buf = try_plain_text(ctx, text);
  if (!buf) throw_caught(c);
  return buffer_text(ctx, buf);
}

}  // namespace

std::string page::extract_plain_text() const {
  const stext_holder text = run_text(*ctx_, as_page(page_));
  return plain_text(*ctx_, text.get());
}

std::string page::extract_text() const {
  const stext_holder text = run_text(*ctx_, as_page(page_));
  if (stext_holds_rtl(text.get())) return text::reading_order(copy_text_page(text.get())).utf8();
  return plain_text(*ctx_, text.get());
}

namespace {

// MuPDF's search over a page already run. fz_search_stext_page drops hits past its buffer
// without telling: grow until it no longer fills.
std::vector<std::vector<text::quad>> search_stext(context& c, fz_stext_page* text,
                                                  const std::string& needle) {
  fz_context* ctx = as_ctx(c.raw());
  int capacity = 512;
  std::vector<int> marks;
  std::vector<fz_quad> quads;
  int count = 0;
  for (;;) {
    marks.assign(static_cast<std::size_t>(capacity), 0);
    quads.assign(static_cast<std::size_t>(capacity), fz_quad{});
    c.allocation().clear_limit_marks();
    count = try_search_stext(ctx, text, needle.c_str(), marks.data(), quads.data(), capacity);
    if (count < 0) throw_caught(c);
    if (count < capacity) break;
    if (capacity > (1 << 26)) throw error("too many search hits on one page");
    capacity *= 2;
  }
  std::vector<std::vector<text::quad>> hits;
  for (int i = 0; i < count; ++i) {
    if (marks[static_cast<std::size_t>(i)] || hits.empty()) hits.emplace_back();
    hits.back().push_back(to_quad(quads[static_cast<std::size_t>(i)]));
  }
  return hits;
}

}  // namespace

std::vector<std::vector<text::quad>> page::search(std::string_view needle) const {
  const stext_holder text = run_text(*ctx_, as_page(page_));
  const std::u32string letters = text::decode_utf8_lenient(needle);
  const bool accents = std::any_of(letters.begin(), letters.end(), text::search_folds_accent) ||
                       stext_holds_folded_accents(text.get());
  if (accents || stext_holds_rtl(text.get()))
    return text::find_phrase(text::reading_order(copy_text_page(text.get())), needle);
  return search_stext(*ctx_, text.get(), std::string(needle));
}

std::vector<std::vector<text::quad>> page::search_plain(std::string_view needle) const {
  const stext_holder text = run_text(*ctx_, as_page(page_));
  return search_stext(*ctx_, text.get(), std::string(needle));
}

std::vector<std::vector<text::quad>> page::find_spans(const text::span_finder& find) const {
  const stext_holder text = run_text(*ctx_, as_page(page_));
  return text::find_spans(text::reading_order(copy_text_page(text.get())), find);
}

void page::add_highlight(const std::vector<text::quad>& quads) const {
  if (quads.empty()) return;
  ctx_->allocation().clear_limit_marks();
  std::vector<fz_quad> points;
  points.reserve(quads.size());
  for (const text::quad& q : quads)
    points.push_back(
        fz_quad{{q.ul.x, q.ul.y}, {q.ur.x, q.ur.y}, {q.ll.x, q.ll.y}, {q.lr.x, q.lr.y}});
  if (!try_highlight(as_ctx(ctx_->raw()), as_page(page_), points.data(),
                     static_cast<int>(points.size())))
    throw_caught(*ctx_);
}

}  // namespace velmora::pdf

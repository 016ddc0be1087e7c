#include "support/pdf_maker.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "pdf/mupdf.hpp"
#include "support/temp_dir.hpp"
#include "text/utf8.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace velmora::testing {

namespace {

fz_context* raw(pdf::context& c) { return static_cast<fz_context*>(c.raw()); }

// A content stream that shows each line of `text` below the previous one.
std::string content_stream(std::string_view text, float width, float height) {
  std::vector<std::string_view> lines;
  if (!text.empty()) {
    std::size_t start = 0;
    for (;;) {
      std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  if (lines.empty()) return {};
  std::size_t longest = 1;
  for (auto line : lines) longest = std::max(longest, line.size());
  float leading = std::min(14.0f, (height - 72.0f) / static_cast<float>(lines.size()));
  // Helvetica averages about half an em per character.
  float by_width = (width - 72.0f) / (0.6f * static_cast<float>(longest));
  float size = std::max(0.5f, std::min(leading * 0.85f, by_width));
  leading = std::max(leading, size);
  std::ostringstream out;
  out << "BT /F1 " << size << " Tf " << leading << " TL 36 " << (height - 36 - size) << " Td\n";
  for (auto line : lines) {
    out << '(';
    for (char ch : line) {
      if (ch == '(' || ch == ')' || ch == '\\') out << '\\';
      out << ch;
    }
    out << ") Tj T*\n";
  }
  out << "ET\n";
  return out.str();
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

pdf_document* try_open_bytes(fz_context* ctx, const unsigned char* data, std::size_t size) {
  fz_stream* stream = nullptr;
  pdf_document* doc = nullptr;
  fz_var(stream);
  fz_var(doc);
  fz_try(ctx) {
    stream = fz_open_memory(ctx, data, size);
    doc = pdf_open_document_with_stream(ctx, stream);
  }
  fz_always(ctx) { fz_drop_stream(ctx, stream); }
  fz_catch(ctx) { doc = nullptr; }
  return doc;
}

// Fills `out` with x0,y0,x1,y1 of each highlight on page `index`; returns the count or -1.
int try_highlights(fz_context* ctx, pdf_document* doc, int index, float* out, int max) {
  pdf_page* page = nullptr;
  int count = 0;
  fz_var(page);
  fz_var(count);
  fz_try(ctx) {
    page = pdf_load_page(ctx, doc, index);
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
  fz_always(ctx) { fz_drop_page(ctx, reinterpret_cast<fz_page*>(page)); }
  fz_catch(ctx) { count = -1; }
  return count;
}

int try_count(fz_context* ctx, pdf_document* doc) {
  int count = -1;
  fz_var(count);
  fz_try(ctx) { count = pdf_count_pages(ctx, doc); }
  fz_catch(ctx) { count = -1; }
  return count;
}

pdf_document* try_create_document(fz_context* ctx) {
  pdf_document* doc = nullptr;
  fz_var(doc);
  fz_try(ctx) { doc = pdf_create_document(ctx); }
  fz_catch(ctx) { doc = nullptr; }
  return doc;
}

bool try_graft_page(fz_context* ctx, pdf_document* dst, pdf_document* src, int index) {
  bool ok = true;
  fz_var(ok);
  fz_try(ctx) { pdf_graft_page(ctx, dst, -1, src, index); }
  fz_catch(ctx) { ok = false; }
  return ok;
}

struct opened_bytes {
  pdf::context ctx;
  pdf_document* doc = nullptr;
  explicit opened_bytes(std::string_view bytes) {
    doc = try_open_bytes(raw(ctx), reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size());
    if (!doc)
      throw std::runtime_error(std::string("cannot open PDF bytes: ") +
                               fz_caught_message(raw(ctx)));
  }
  ~opened_bytes() { pdf_drop_document(raw(ctx), doc); }
};

// DejaVu Sans from Debian's fonts-dejavu-core: Latin, Hebrew (with points) and Arabic.
constexpr const char* glyph_font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

fz_font* try_load_font(fz_context* ctx, const char* file) {
  fz_font* font = nullptr;
  fz_var(font);
  fz_try(ctx) { font = fz_new_font_from_file(ctx, nullptr, file, 0, 0); }
  fz_catch(ctx) { font = nullptr; }
  return font;
}

fz_font* try_base14_font(fz_context* ctx, const char* name) {
  fz_font* font = nullptr;
  fz_var(font);
  fz_try(ctx) { font = fz_new_base14_font(ctx, name); }
  fz_catch(ctx) { font = nullptr; }
  return font;
}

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

// Writes one page per content stream, with `font` as the resource F1: embedded as a CID font
// (glyph ids in the streams), or as a simple font in Latin encoding.
// `info` holds `info_count` pairs of entry name and UTF-8 value; `xmp` (when not null) the
// metadata packet.
bool try_save_pages(fz_context* ctx, fz_font* font, bool cid_font, const char* path,
                    const char* const* contents, int n, float width, float height,
                    const char* user_password, const char* const* info, int info_count,
                    const char* xmp) {
  pdf_document* doc = nullptr;
  pdf_obj* font_ref = nullptr;
  pdf_obj* resources = nullptr;
  pdf_obj* page = nullptr;
  fz_buffer* buf = nullptr;
  bool ok = true;
  fz_var(doc);
  fz_var(font_ref);
  fz_var(resources);
  fz_var(page);
  fz_var(buf);
  fz_var(ok);
  fz_try(ctx) {
    doc = pdf_create_document(ctx);
    font_ref = cid_font ? pdf_add_cid_font(ctx, doc, font)
                        : pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
    resources = pdf_new_dict(ctx, doc, 1);
    pdf_obj* fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
    pdf_dict_puts(ctx, fonts, "F1", font_ref);
    fz_rect box = fz_make_rect(0, 0, width, height);
    for (int i = 0; i < n; ++i) {
      buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(contents[i]),
                                           std::strlen(contents[i]));
      page = pdf_add_page(ctx, doc, box, 0, resources, buf);
      pdf_insert_page(ctx, doc, -1, page);
      pdf_drop_obj(ctx, page);
      page = nullptr;
      fz_drop_buffer(ctx, buf);
      buf = nullptr;
    }
    if (info_count > 0) {
      pdf_obj* dict = pdf_add_new_dict(ctx, doc, info_count);
      pdf_dict_put_drop(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info), dict);
      for (int i = 0; i < info_count; ++i)
        pdf_dict_puts_drop(ctx, dict, info[2 * i], pdf_new_text_string(ctx, info[2 * i + 1]));
    }
    if (xmp) {
      buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(xmp),
                                           std::strlen(xmp));
      pdf_obj* stream = pdf_add_stream(ctx, doc, buf, nullptr, 0);
      pdf_dict_put(ctx, stream, PDF_NAME(Type), PDF_NAME(Metadata));
      pdf_dict_put(ctx, stream, PDF_NAME(Subtype), PDF_NAME(XML));
      pdf_dict_put_drop(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)),
                        PDF_NAME(Metadata), stream);
      fz_drop_buffer(ctx, buf);
      buf = nullptr;
    }
    pdf_write_options options = pdf_default_write_options;
    if (user_password[0]) {
      options.do_encrypt = PDF_ENCRYPT_AES_128;
      fz_strlcpy(options.upwd_utf8, user_password, sizeof options.upwd_utf8);
      fz_strlcpy(options.opwd_utf8, "owner-secret", sizeof options.opwd_utf8);
      options.permissions = -1;
    }
    pdf_save_document(ctx, doc, path, &options);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, buf);
    pdf_drop_obj(ctx, page);
    pdf_drop_obj(ctx, resources);
    pdf_drop_obj(ctx, font_ref);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) { ok = false; }
  return ok;
}

// The text of each structured-text line of the page, each line ended by '\n'; null on failure.
fz_buffer* try_stext_lines(fz_context* ctx, const char* path, int index) {
  fz_document* doc = nullptr;
  fz_page* page = nullptr;
  fz_stext_page* text = nullptr;
  fz_buffer* out = nullptr;
  fz_var(doc);
  fz_var(page);
  fz_var(text);
  fz_var(out);
  fz_try(ctx) {
    out = fz_new_buffer(ctx, 256);
    doc = reinterpret_cast<fz_document*>(pdf_open_document(ctx, path));
    page = fz_load_page(ctx, doc, index);
    text = fz_new_stext_page_from_page(ctx, page, nullptr);
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
      if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
      for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
        for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) fz_append_rune(ctx, out, ch->c);
        fz_append_byte(ctx, out, '\n');
      }
    }
  }
  fz_always(ctx) {
    fz_drop_stext_page(ctx, text);
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    fz_drop_buffer(ctx, out);
    out = nullptr;
  }
  return out;
}

// Appends to `dst` a page of the size of page `index` of `src` that shows only an image of it.
bool try_add_scanned_page(fz_context* ctx, pdf_document* dst, pdf_document* src, int index,
                          float scale) {
  fz_pixmap* pix = nullptr;
  fz_image* image = nullptr;
  pdf_obj* image_ref = nullptr;
  pdf_obj* resources = nullptr;
  fz_buffer* contents = nullptr;
  pdf_obj* page = nullptr;
  bool ok = true;
  fz_var(pix);
  fz_var(image);
  fz_var(image_ref);
  fz_var(resources);
  fz_var(contents);
  fz_var(page);
  fz_var(ok);
  fz_try(ctx) {
    fz_page* source_page = fz_load_page(ctx, &src->super, index);
    fz_rect box = fz_empty_rect;
    fz_try(ctx) {
      box = fz_bound_page(ctx, source_page);
      pix =
          fz_new_pixmap_from_page(ctx, source_page, fz_scale(scale, scale), fz_device_gray(ctx), 0);
    }
    fz_always(ctx) { fz_drop_page(ctx, source_page); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    image = fz_new_image_from_pixmap(ctx, pix, nullptr);
    image_ref = pdf_add_image(ctx, dst, image);
    resources = pdf_new_dict(ctx, dst, 1);
    pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
    pdf_dict_puts(ctx, xobjects, "Im0", image_ref);
    const float width = box.x1 - box.x0, height = box.y1 - box.y0;
    contents = fz_new_buffer(ctx, 64);
    fz_append_printf(ctx, contents, "q %g 0 0 %g 0 0 cm /Im0 Do Q\n", width, height);
    page = pdf_add_page(ctx, dst, fz_make_rect(0, 0, width, height), 0, resources, contents);
    pdf_insert_page(ctx, dst, -1, page);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, page);
    fz_drop_buffer(ctx, contents);
    pdf_drop_obj(ctx, resources);
    pdf_drop_obj(ctx, image_ref);
    fz_drop_image(ctx, image);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) { ok = false; }
  return ok;
}

bool try_save_compressed(fz_context* ctx, pdf_document* doc, const char* path) {
  bool ok = true;
  fz_var(ok);
  fz_try(ctx) {
    pdf_write_options options = pdf_default_write_options;
    options.do_compress = 1;
    options.do_compress_images = 1;
    pdf_save_document(ctx, doc, path, &options);
  }
  fz_catch(ctx) { ok = false; }
  return ok;
}

struct document_holder {
  fz_context* ctx;
  pdf_document* doc;
  ~document_holder() { pdf_drop_document(ctx, doc); }
};

struct font_holder {
  fz_context* ctx;
  fz_font* font;
  ~font_holder() { fz_drop_font(ctx, font); }
};

// Places the glyphs of one run and writes their showing operators to `out`; returns the spans.
std::vector<glyph_span> place_run(fz_context* ctx, fz_font* font, const glyph_run& run,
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
    if (!try_glyph(ctx, font, c, &gid, &advance))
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

namespace {

// The information entries as the writer takes them: name, value, name, value.
std::vector<const char*> info_pairs(const pdf_options& options) {
  std::vector<const char*> pairs;
  for (const auto& [name, value] : options.info) {
    pairs.push_back(name.c_str());
    pairs.push_back(value.c_str());
  }
  return pairs;
}

}  // namespace

void make_pdf(const std::filesystem::path& path, const std::vector<std::string>& page_texts,
              const pdf_options& options) {
  std::vector<std::string> streams;
  for (const auto& text : page_texts)
    streams.push_back(content_stream(text, options.width, options.height));
  std::vector<const char*> contents;
  for (const auto& s : streams) contents.push_back(s.c_str());
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  pdf::context ctx;
  font_holder font{raw(ctx), try_base14_font(raw(ctx), "Helvetica")};
  if (!font.font) throw std::runtime_error("cannot load Helvetica");
  if (!try_save_pages(raw(ctx), font.font, false, path.string().c_str(), contents.data(),
                      static_cast<int>(contents.size()), options.width, options.height,
                      options.user_password.c_str(), info_pairs(options).data(),
                      static_cast<int>(options.info.size()),
                      options.xmp.empty() ? nullptr : options.xmp.c_str()))
    throw std::runtime_error(std::string("cannot write test PDF: ") + fz_caught_message(raw(ctx)));
}

std::string make_pdf_bytes(const std::vector<std::string>& page_texts, const pdf_options& options) {
  temp_dir dir;
  make_pdf(dir / "made.pdf", page_texts, options);
  return read_all(dir / "made.pdf");
}

void make_damaged_pdf(const std::filesystem::path& path, double kept_fraction) {
  std::string bytes = make_pdf_bytes({"first page text", "second page text", "third page text"});
  bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * kept_fraction));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::vector<rect>> highlight_rects(std::string_view pdf_bytes) {
  opened_bytes pdf(pdf_bytes);
  int pages = try_count(raw(pdf.ctx), pdf.doc);
  if (pages < 0) throw std::runtime_error("cannot count pages");
  std::vector<std::vector<rect>> result;
  for (int i = 0; i < pages; ++i) {
    std::vector<float> coords(4 * 4096);
    int n = try_highlights(raw(pdf.ctx), pdf.doc, i, coords.data(), 4096);
    if (n < 0)
      throw std::runtime_error(std::string("cannot read page annotations: ") +
                               fz_caught_message(raw(pdf.ctx)));
    if (n > 4096) {
      coords.resize(4 * static_cast<std::size_t>(n));
      n = try_highlights(raw(pdf.ctx), pdf.doc, i, coords.data(), n);
    }
    std::vector<rect> page;
    for (int k = 0; k < n; ++k)
      page.push_back({coords[4 * k], coords[4 * k + 1], coords[4 * k + 2], coords[4 * k + 3]});
    result.push_back(std::move(page));
  }
  return result;
}

int page_count_of(std::string_view pdf_bytes) {
  opened_bytes pdf(pdf_bytes);
  int pages = try_count(raw(pdf.ctx), pdf.doc);
  if (pages < 0) throw std::runtime_error("cannot count pages");
  return pages;
}

namespace {

bool try_shared_resources_pdf(fz_context* ctx, const char* path, int pages, int images) {
  pdf_document* doc = nullptr;
  fz_font* font = nullptr;
  pdf_obj* resources = nullptr;
  fz_buffer* contents = nullptr;
  bool ok = true;
  fz_var(doc);
  fz_var(font);
  fz_var(resources);
  fz_var(contents);
  fz_var(ok);
  fz_try(ctx) {
    doc = pdf_create_document(ctx);
    font = fz_new_base14_font(ctx, "Helvetica");
    resources = pdf_add_new_dict(ctx, doc, 2);
    pdf_obj* fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
    pdf_dict_puts_drop(ctx, fonts, "F1", pdf_add_simple_font(ctx, doc, font, 0));
    pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 2 * images);
    unsigned state = 7;
    for (int i = 0; i < images; ++i) {
      fz_pixmap* pixmap = fz_new_pixmap(ctx, fz_device_rgb(ctx), 96, 96, nullptr, 0);
      for (int k = 0; k < 96 * 96 * 3; ++k) {
        state = state * 1103515245u + 12345u;
        pixmap->samples[k] = static_cast<unsigned char>(state >> 24);
      }
      fz_image* image = fz_new_image_from_pixmap(ctx, pixmap, nullptr);
      fz_drop_pixmap(ctx, pixmap);
      pdf_obj* ref = pdf_add_image(ctx, doc, image);
      fz_drop_image(ctx, image);
      pdf_dict_puts_drop(ctx, xobjects, ("Im" + std::to_string(i)).c_str(), ref);
      // A form that draws the image, with the shared dictionary as its own resources.
      const std::string drawing = "/Im" + std::to_string(i) + " Do";
      contents = fz_new_buffer_from_copied_data(
          ctx, reinterpret_cast<const unsigned char*>(drawing.data()), drawing.size());
      pdf_obj* form = pdf_new_dict(ctx, doc, 4);
      pdf_dict_put(ctx, form, PDF_NAME(Type), PDF_NAME(XObject));
      pdf_dict_put(ctx, form, PDF_NAME(Subtype), PDF_NAME(Form));
      pdf_dict_put_rect(ctx, form, PDF_NAME(BBox), fz_make_rect(0, 0, 1, 1));
      pdf_dict_put(ctx, form, PDF_NAME(Resources), resources);
      pdf_obj* form_ref = pdf_add_stream(ctx, doc, contents, form, 0);
      pdf_drop_obj(ctx, form);
      fz_drop_buffer(ctx, contents);
      contents = nullptr;
      pdf_dict_puts_drop(ctx, xobjects, ("Fm" + std::to_string(i)).c_str(), form_ref);
    }
    for (int p = 0; p < pages; ++p) {
      const std::string number = std::to_string(p % images);
      const std::string line = "(page " + std::to_string(p + 1) + " marker) Tj ET";
      // Three ways of drawing: the image itself; a form that draws it; the image, with the line
      // after an empty text object that moved the text position, as Prawn writes a line that
      // ends in a word of another font.
      std::string text;
      if (p % 3 == 0) {
        text = "q 200 0 0 200 100 300 cm /Im" + number + " Do Q BT /F1 14 Tf 56 720 Td " + line;
      } else if (p % 3 == 1) {
        text = "q 200 0 0 200 100 300 cm /Fm" + number + " Do Q BT /F1 14 Tf 56 720 Td " + line;
      } else {
        text = "q 200 0 0 200 100 300 cm /Im" + number +
               " Do Q BT 546 658 Td /F1 11 Tf [<>] TJ ET BT 56 643 Td /F1 14 Tf " + line;
      }
      contents = fz_new_buffer_from_copied_data(
          ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size());
      pdf_obj* page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, resources, contents);
      pdf_insert_page(ctx, doc, -1, page);
      pdf_drop_obj(ctx, page);
      fz_drop_buffer(ctx, contents);
      contents = nullptr;
    }
    pdf_save_document(ctx, doc, path, &pdf_default_write_options);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, contents);
    pdf_drop_obj(ctx, resources);
    fz_drop_font(ctx, font);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) { ok = false; }
  return ok;
}

bool try_page_pixels(fz_context* ctx, pdf_document* doc, int index, fz_pixmap** out) {
  pdf_page* page = nullptr;
  bool ok = true;
  fz_var(page);
  fz_var(ok);
  fz_try(ctx) {
    page = pdf_load_page(ctx, doc, index);
    *out = pdf_new_pixmap_from_page_contents_with_usage(ctx, page, fz_scale(0.5f, 0.5f),
                                                        fz_device_gray(ctx), 0, "View");
  }
  fz_always(ctx) { fz_drop_page(ctx, reinterpret_cast<fz_page*>(page)); }
  fz_catch(ctx) { ok = false; }
  return ok;
}

}  // namespace

void make_shared_resources_pdf(const std::filesystem::path& path, int pages, int images) {
  pdf::context ctx;
  if (!try_shared_resources_pdf(raw(ctx), path.string().c_str(), pages, images)) {
    throw std::runtime_error(std::string("cannot write ") + path.string() + ": " +
                             fz_caught_message(raw(ctx)));
  }
}

std::vector<unsigned char> page_pixels(std::string_view pdf_bytes, int index) {
  opened_bytes pdf(pdf_bytes);
  fz_pixmap* pixmap = nullptr;
  if (!try_page_pixels(raw(pdf.ctx), pdf.doc, index, &pixmap)) {
    throw std::runtime_error(std::string("cannot render: ") + fz_caught_message(raw(pdf.ctx)));
  }
  std::vector<unsigned char> pixels(
      pixmap->samples,
      pixmap->samples + static_cast<std::size_t>(pixmap->w) * static_cast<std::size_t>(pixmap->h));
  fz_drop_pixmap(raw(pdf.ctx), pixmap);
  return pixels;
}

glyph_layout make_glyph_pdf(const std::filesystem::path& path,
                            const std::vector<std::vector<glyph_run>>& pages,
                            const pdf_options& options) {
  pdf::context ctx;
  font_holder font{raw(ctx), try_load_font(raw(ctx), glyph_font_file)};
  if (!font.font) throw std::runtime_error(std::string("cannot load ") + glyph_font_file);
  glyph_layout layout;
  std::vector<std::string> streams;
  for (const auto& runs : pages) {
    std::string stream;
    auto& page_layout = layout.emplace_back();
    for (const auto& run : runs) {
      char font_op[48];
      std::snprintf(font_op, sizeof font_op, "BT /F1 %.3f Tf\n", static_cast<double>(run.size));
      stream += font_op;
      page_layout.push_back(place_run(raw(ctx), font.font, run, options.height, stream));
      stream += "ET\n";
    }
    streams.push_back(std::move(stream));
  }
  std::vector<const char*> contents;
  for (const auto& s : streams) contents.push_back(s.c_str());
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  if (!try_save_pages(raw(ctx), font.font, true, path.string().c_str(), contents.data(),
                      static_cast<int>(contents.size()), options.width, options.height,
                      options.user_password.c_str(), info_pairs(options).data(),
                      static_cast<int>(options.info.size()),
                      options.xmp.empty() ? nullptr : options.xmp.c_str()))
    throw std::runtime_error(std::string("cannot write test PDF: ") + fz_caught_message(raw(ctx)));
  return layout;
}

float run_width(const glyph_run& run) {
  pdf::context ctx;
  font_holder font{raw(ctx), try_load_font(raw(ctx), glyph_font_file)};
  if (!font.font) throw std::runtime_error(std::string("cannot load ") + glyph_font_file);
  std::string ignored;
  const auto spans = place_run(raw(ctx), font.font, run, 0, ignored);
  if (spans.empty()) return 0;
  float left = spans.front().x0, right = spans.front().x1;
  for (const auto& s : spans) {
    left = std::min(left, s.x0);
    right = std::max(right, s.x1);
  }
  return right - left;
}

void make_scanned_pdf(const std::filesystem::path& source, const std::filesystem::path& target,
                      int dots_per_inch, const std::vector<int>& scanned_pages) {
  pdf::context ctx;
  auto fail = [&](const std::string& what) {
    throw std::runtime_error(what + ": " + fz_caught_message(raw(ctx)));
  };
  const std::string bytes = read_all(source);
  document_holder src{
      raw(ctx),
      try_open_bytes(raw(ctx), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())};
  if (!src.doc) fail("cannot open " + source.string());
  document_holder dst{raw(ctx), try_create_document(raw(ctx))};
  if (!dst.doc) fail("cannot create a PDF");
  const int count = try_count(raw(ctx), src.doc);
  if (count < 0) fail("cannot count the pages of " + source.string());
  const float scale = static_cast<float>(dots_per_inch) / 72.0f;
  for (int i = 0; i < count; ++i) {
    const bool scanned =
        scanned_pages.empty() ||
        std::find(scanned_pages.begin(), scanned_pages.end(), i) != scanned_pages.end();
    const bool ok = scanned ? try_add_scanned_page(raw(ctx), dst.doc, src.doc, i, scale)
                            : try_graft_page(raw(ctx), dst.doc, src.doc, i);
    if (!ok) fail("cannot copy page " + std::to_string(i + 1));
  }
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
  if (!try_save_compressed(raw(ctx), dst.doc, target.string().c_str()))
    fail("cannot write " + target.string());
}

std::vector<std::string> stext_lines(const std::filesystem::path& path, int page_index) {
  pdf::context ctx;
  fz_buffer* buf = try_stext_lines(raw(ctx), path.string().c_str(), page_index);
  if (!buf) throw std::runtime_error("cannot read the text of " + path.string());
  unsigned char* data = nullptr;
  const std::size_t size = fz_buffer_storage(raw(ctx), buf, &data);
  const std::string all(reinterpret_cast<const char*>(data), size);
  fz_drop_buffer(raw(ctx), buf);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(all.substr(start, end - start));
  return lines;
}

std::string pdf_with_page_tree(int pages, const std::vector<int>& groups, int first_count) {
  std::vector<std::string> objects(3);  // 1 catalog, 2 root, 3 font; more appended
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  auto add = [&](std::string body) {
    objects.push_back(std::move(body));
    return static_cast<int>(objects.size());
  };
  auto add_page = [&](int number, int parent) {
    const std::string text = "BT /F1 12 Tf 36 700 Td (page " + std::to_string(number) + ") Tj ET";
    const int content =
        add("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
    return add("<< /Type /Page /Parent " + std::to_string(parent) +
               " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
               std::to_string(content) + " 0 R >>");
  };
  std::string root_kids;
  int number = 1;
  if (groups.empty()) {
    for (; number <= pages; ++number) root_kids += std::to_string(add_page(number, 2)) + " 0 R ";
  } else {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const int node = add("");
      std::string kids;
      for (int i = 0; i < groups[g]; ++i, ++number)
        kids += std::to_string(add_page(number, node)) + " 0 R ";
      const int count = g == 0 && first_count != 0 ? first_count : groups[g];
      objects[node - 1] = "<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count " +
                          std::to_string(count) + " >>";
      root_kids += std::to_string(node) + " 0 R ";
    }
  }
  objects[1] = "<< /Type /Pages /Kids [" + root_kids + "] /Count " + std::to_string(pages) + " >>";
  return pdf_of_objects(objects);
}

std::string pdf_claiming_pages(long long claimed) {
  const std::string text = "BT /F1 12 Tf 36 700 Td (the only page) Tj ET";
  return pdf_of_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count " + std::to_string(claimed) + " >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
      " /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  });
}

}  // namespace velmora::testing

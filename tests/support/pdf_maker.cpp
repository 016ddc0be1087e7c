#include "support/pdf_maker.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/mupdf.hpp"
#include "support/temp_dir.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace velmora::testing {

namespace {

fz_context* raw(mupdf::context& c) { return static_cast<fz_context*>(c.raw()); }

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

bool try_make(fz_context* ctx, const char* path, const char* const* contents, int n, float width,
              float height, const char* user_password) {
  pdf_document* doc = nullptr;
  fz_font* font = nullptr;
  pdf_obj* font_ref = nullptr;
  pdf_obj* resources = nullptr;
  pdf_obj* page = nullptr;
  fz_buffer* buf = nullptr;
  bool ok = true;
  fz_var(doc);
  fz_var(font);
  fz_var(font_ref);
  fz_var(resources);
  fz_var(page);
  fz_var(buf);
  fz_var(ok);
  fz_try(ctx) {
    doc = pdf_create_document(ctx);
    font = fz_new_base14_font(ctx, "Helvetica");
    font_ref = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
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
    fz_drop_font(ctx, font);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) { ok = false; }
  return ok;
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

struct opened_bytes {
  mupdf::context ctx;
  pdf_document* doc = nullptr;
  explicit opened_bytes(std::string_view bytes) {
    doc = try_open_bytes(raw(ctx), reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size());
    if (!doc) throw std::runtime_error(std::string("cannot open PDF bytes: ") +
                                       fz_caught_message(raw(ctx)));
  }
  ~opened_bytes() { pdf_drop_document(raw(ctx), doc); }
};

}  // namespace

void make_pdf(const std::filesystem::path& path, const std::vector<std::string>& page_texts,
              const pdf_options& options) {
  std::vector<std::string> streams;
  for (const auto& text : page_texts)
    streams.push_back(content_stream(text, options.width, options.height));
  std::vector<const char*> contents;
  for (const auto& s : streams) contents.push_back(s.c_str());
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  mupdf::context ctx;
  if (!try_make(raw(ctx), path.string().c_str(), contents.data(), static_cast<int>(contents.size()),
                options.width, options.height, options.user_password.c_str()))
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
    if (n < 0) throw std::runtime_error(std::string("cannot read page annotations: ") +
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

}  // namespace velmora::testing

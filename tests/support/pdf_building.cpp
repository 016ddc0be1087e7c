/*
 * Builds test PDFs through MuPDF's C calls and turns their failures into C++ exceptions. The try_
 * functions run MuPDF code inside fz_try and report failure as null or false; the functions around
 * them turn strings and vectors into plain pointers beforehand and throw afterwards. The split
 * matters because MuPDF leaves a failed fz_try by longjmp, which runs no C++ destructors. A caller
 * makes a context, then a font and a document on it, hands them to add_pages and gets the file's
 * bytes from written.
 */
#include "support/pdf_building.hpp"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace velmora::testing::pdf_building {

namespace {

// A failed load gives null and MuPDF's message goes no further; font::standard throws with the
// font's name instead.
fz_font* try_standard_font(fz_context* ctx, const char* name) {
  fz_font* f = nullptr;
  // Without fz_var, a local changed inside fz_try may have lost its value after the longjmp, since
  // the compiler may keep it in a register.
  fz_var(f);
  fz_try(ctx) { f = fz_new_base14_font(ctx, name); }
  fz_catch(ctx) { f = nullptr; }
  return f;
}

fz_font* try_font_file(fz_context* ctx, const char* file) {
  fz_font* f = nullptr;
  fz_var(f);
  fz_try(ctx) { f = fz_new_font_from_file(ctx, nullptr, file, 0, 0); }
  fz_catch(ctx) { f = nullptr; }
  return f;
}

// Adds one page per content stream, with `font` as the resource F1, then the information
// entries (`info` holds `info_count` pairs of entry name and UTF-8 value) and, when not null,
// the XMP packet.
bool try_add_pages(fz_context* ctx, pdf_document* doc, fz_font* font, bool cid_font,
                   const char* const* contents, int n, float width, float height,
                   const char* const* info, int info_count, const char* xmp) {
  pdf_obj* font_ref = nullptr;
  pdf_obj* resources = nullptr;
  pdf_obj* page = nullptr;
  fz_buffer* buf = nullptr;
  bool ok = true;
  fz_var(font_ref);
  fz_var(resources);
  fz_var(page);
  fz_var(buf);
  fz_var(ok);
  fz_try(ctx) {
    font_ref = cid_font ? pdf_add_cid_font(ctx, doc, font)
                        : pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
    resources = pdf_new_dict(ctx, doc, 1);
    pdf_obj* fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
    // pdf_dict_puts takes a reference of its own, so font_ref still has to be dropped below; the
    // calls ending in _drop take over the caller's reference.
    pdf_dict_puts(ctx, fonts, "F1", font_ref);
    fz_rect box = fz_make_rect(0, 0, width, height);
    for (int i = 0; i < n; ++i) {
      // strlen ends the stream at the first zero byte, so a content stream must not contain one.
      buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(contents[i]),
                                           std::strlen(contents[i]));
      // pdf_add_page makes the page object without linking it into the page tree; pdf_insert_page
      // does that, and index -1 appends, so the pages keep the order of `contents`.
      page = pdf_add_page(ctx, doc, box, 0, resources, buf);
      pdf_insert_page(ctx, doc, -1, page);
      pdf_drop_obj(ctx, page);
      // Cleared because fz_always drops the same variable: a failure on the next page would
      // otherwise release this one twice. The same goes for buf.
      page = nullptr;
      fz_drop_buffer(ctx, buf);
      buf = nullptr;
    }
    if (info_count > 0) {
      pdf_obj* dict = pdf_add_new_dict(ctx, doc, info_count);
      // The trailer takes over the reference, and dict stays usable as a borrowed pointer while
      // its entries are filled in.
      pdf_dict_put_drop(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info), dict);
      for (int i = 0; i < info_count; ++i)
        pdf_dict_puts_drop(ctx, dict, info[2 * i], pdf_new_text_string(ctx, info[2 * i + 1]));
    }
    if (xmp) {
      buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(xmp),
                                           std::strlen(xmp));
      // Given no dictionary, pdf_add_stream makes one; the 0 says that the data is not already
      // compressed.
      pdf_obj* stream = pdf_add_stream(ctx, doc, buf, nullptr, 0);
      pdf_dict_put(ctx, stream, PDF_NAME(Type), PDF_NAME(Metadata));
      pdf_dict_put(ctx, stream, PDF_NAME(Subtype), PDF_NAME(XML));
      pdf_dict_put_drop(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)),
                        PDF_NAME(Metadata), stream);
      fz_drop_buffer(ctx, buf);
      buf = nullptr;
    }
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, buf);
    pdf_drop_obj(ctx, page);
    pdf_drop_obj(ctx, resources);
    pdf_drop_obj(ctx, font_ref);
  }
  fz_catch(ctx) { ok = false; }
  return ok;
}

// The document written whole and encrypted with AES-128 for `user_password` (the owner's
// password a fixed one); null on failure.
fz_buffer* try_write_encrypted(fz_context* ctx, pdf_document* doc, const char* user_password) {
  fz_buffer* buf = nullptr;
  fz_output* out = nullptr;
  fz_var(buf);
  fz_var(out);
  fz_try(ctx) {
    buf = fz_new_buffer(ctx, 4096);
    out = fz_new_output_with_buffer(ctx, buf);
    pdf_write_options options = pdf_default_write_options;
    options.do_encrypt = PDF_ENCRYPT_AES_128;
    // fz_strlcpy cuts a password that does not fit the field, so a longer one would not open the
    // file as given.
    fz_strlcpy(options.upwd_utf8, user_password, sizeof options.upwd_utf8);
    fz_strlcpy(options.opwd_utf8, "owner-secret", sizeof options.opwd_utf8);
    options.permissions = -1;
    pdf_write_document(ctx, doc, out, &options);
    // Closing writes out what the output still holds and can itself fail, so it belongs inside the
    // fz_try, before the drop.
    fz_close_output(ctx, out);
  }
  // fz_always runs before fz_catch, so the output is gone before a failed buffer is dropped. On
  // success the caller owns the buffer.
  fz_always(ctx) { fz_drop_output(ctx, out); }
  fz_catch(ctx) {
    fz_drop_buffer(ctx, buf);
    buf = nullptr;
  }
  return buf;
}

}  // namespace

// To be called straight after the failure: the message is the one the context still holds, and
// later MuPDF calls on it may replace it.
void fail(pdf::context& ctx, const std::string& what) {
  throw std::runtime_error(what + ": " + fz_caught_message(raw(ctx)));
}

font font::standard(pdf::context& ctx, const char* name) {
  fz_font* f = try_standard_font(raw(ctx), name);
  if (!f) throw std::runtime_error(std::string("cannot load ") + name);
  return font(ctx, f);
}

font font::from_file(pdf::context& ctx, const char* file) {
  fz_font* f = try_font_file(raw(ctx), file);
  if (!f) throw std::runtime_error(std::string("cannot load ") + file);
  return font(ctx, f);
}

// Leaves null in `other`, so that its destructor skips the drop and the font is released once.
font::font(font&& other) noexcept : ctx_(other.ctx_), font_(std::exchange(other.font_, nullptr)) {}

font::~font() {
  if (font_) fz_drop_font(raw(*ctx_), font_);
}

void add_pages(pdf::context& ctx, pdf::document& doc, fz_font* font, bool cid_font,
               const std::vector<std::string>& contents, const pdf_options& options) {
  // These pointers borrow from `contents` and `options`, which must stay unchanged until
  // try_add_pages returns.
  std::vector<const char*> streams;
  for (const auto& s : contents) streams.push_back(s.c_str());
  std::vector<const char*> info;
  for (const auto& [name, value] : options.info) {
    info.push_back(name.c_str());
    info.push_back(value.c_str());
  }
  // The count passed for `info` is that of pairs, not pointers: two entries give four pointers and
  // a count of 2.
  if (!try_add_pages(raw(ctx), raw(doc), font, cid_font, streams.data(),
                     static_cast<int>(streams.size()), options.width, options.height, info.data(),
                     static_cast<int>(options.info.size()),
                     options.xmp.empty() ? nullptr : options.xmp.c_str()))
    fail(ctx, "cannot write test PDF");
}

std::string written(pdf::context& ctx, const pdf::document& doc, const std::string& user_password) {
  if (user_password.empty()) return doc.write_to_memory();
  fz_buffer* buf = try_write_encrypted(raw(ctx), raw(doc), user_password.c_str());
  if (!buf) fail(ctx, "cannot write test PDF");
  unsigned char* data = nullptr;
  // The storage belongs to the buffer, so the bytes are copied before the drop, and by size
  // because a PDF may hold zero bytes.
  const std::size_t size = fz_buffer_storage(raw(ctx), buf, &data);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  fz_drop_buffer(raw(ctx), buf);
  return bytes;
}

}  // namespace velmora::testing::pdf_building

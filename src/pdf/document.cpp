#include "pdf/mupdf_internal.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pdf/used_resources.hpp"
#include "text/utf8.hpp"

namespace velmora::pdf {

namespace {

bool try_count_pages(fz_context* ctx, pdf_document* doc, int* count) {
  bool ok = true;
  fz_var(ok);
  fz_try(ctx) { *count = pdf_count_pages(ctx, doc); }
  fz_catch(ctx) { ok = false; }
  return ok;
}

bool try_needs_password(fz_context* ctx, pdf_document* doc, int* needs) {
  bool ok = true;
  fz_var(ok);
  fz_try(ctx) { *needs = fz_needs_password(ctx, &doc->super); }
  fz_catch(ctx) { ok = false; }
  return ok;
}

// The document's metadata entry `key` (MuPDF's "info:Title" and the like) into `out`, at most
// `size` bytes with its terminating zero. Sets `*found` when the document has the entry.
bool try_lookup_metadata(fz_context* ctx, pdf_document* doc, const char* key, char* out, int size,
                         bool* found) {
  bool ok = true;
  fz_var(ok);
  fz_try(ctx) { *found = fz_lookup_metadata(ctx, &doc->super, key, out, size) >= 0; }
  fz_catch(ctx) { ok = false; }
  return ok;
}

// Up to `size` bytes of the catalog's metadata stream (the XMP packet) into `out`; `*got` is
// how many. No stream gives 0 bytes.
bool try_read_xmp(fz_context* ctx, pdf_document* doc, unsigned char* out, std::size_t size,
                  std::size_t* got) {
  bool ok = true;
  fz_stream* stream = nullptr;
  fz_var(ok);
  fz_var(stream);
  *got = 0;
  fz_try(ctx) {
    pdf_obj* metadata = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Metadata");
    if (pdf_is_stream(ctx, metadata)) {
      stream = pdf_open_stream(ctx, metadata);
      *got = fz_read(ctx, stream, out, size);
    }
  }
  fz_always(ctx) { fz_drop_stream(ctx, stream); }
  fz_catch(ctx) { ok = false; }
  return ok;
}

// The leaves of the page tree below `node` when every node on the way is a /Pages node whose
// /Count is its number of leaves, or a /Page; -1 otherwise. Where this holds, MuPDF's walk down
// the tree (which trusts the counts) and its page map (which lists the leaves in order) find the
// same page for every number. `visits` bounds the nodes looked at, against cycles.
int consistent_leaves(fz_context* ctx, pdf_obj* node, int depth, long& visits) {
  if (--visits < 0 || depth > 64) return -1;
  pdf_obj* type = pdf_dict_get(ctx, node, PDF_NAME(Type));
  if (pdf_name_eq(ctx, type, PDF_NAME(Page))) return 1;
  if (!pdf_name_eq(ctx, type, PDF_NAME(Pages))) return -1;
  pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
  const int count = pdf_array_len(ctx, kids);
  if (count == 0) return -1;
  long total = 0;
  for (int i = 0; i < count; ++i) {
    const int leaves = consistent_leaves(ctx, pdf_array_get(ctx, kids, i), depth + 1, visits);
    if (leaves < 0) return -1;
    total += leaves;
  }
  return pdf_dict_get_int(ctx, node, PDF_NAME(Count)) == total ? static_cast<int>(total) : -1;
}

// True when the page tree is consistent with `page_count`. A tree has no more nodes than the
// file has objects, which bounds the walk however many pages the root claims.
bool try_tree_holds(fz_context* ctx, pdf_document* doc, int page_count) {
  bool holds = false;
  fz_var(holds);
  fz_try(ctx) {
    pdf_obj* tree = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
    long visits = std::min(2L * page_count, 4L * pdf_xref_len(ctx, doc)) + 64;
    holds = consistent_leaves(ctx, tree, 0, visits) == page_count;
  }
  fz_catch(ctx) { holds = false; }
  return holds;
}

// Loads MuPDF's page map (of a tree already found consistent); false when that fails.
// As MuPDF's pdf_clear_xref, for the objects as the file holds them only: a changed or new object
// lives in an incremental section (the first num_incremental_sections), which is left alone, and
// its older copy in the file's sections is never read again. An object still held elsewhere
// (refs above 1), or whose stream was replaced, stays.
void release_file_objects(fz_context* ctx, pdf_document* doc) {
  for (int x = doc->num_incremental_sections; x < doc->num_xref_sections; ++x) {
    for (pdf_xref_subsec* sub = doc->xref_sections[x].subsec; sub != nullptr; sub = sub->next) {
      for (int e = 0; e < sub->len; ++e) {
        pdf_xref_entry* entry = &sub->table[e];
        if (entry->obj != nullptr && entry->stm_buf == nullptr &&
            pdf_obj_refs(ctx, entry->obj) == 1) {
          pdf_drop_obj(ctx, entry->obj);
          entry->obj = nullptr;
        }
      }
    }
  }
}

bool try_map_pages(fz_context* ctx, pdf_document* doc) {
  bool mapped = false;
  fz_var(mapped);
  fz_try(ctx) {
    pdf_load_page_tree(ctx, doc);
    mapped = true;
  }
  fz_catch(ctx) { mapped = false; }
  return mapped;
}

pdf_page* try_load_page(fz_context* ctx, pdf_document* doc, int index) {
  pdf_page* pg = nullptr;
  fz_var(pg);
  fz_try(ctx) {
    pg = pdf_load_page(ctx, doc, index);
    // A page reached through the page map holds its dictionary itself, where a walked page holds
    // a reference to it; whatever names the page (an annotation's /P) would then be written out
    // with a copy of the whole page. It gets the reference a walk would have given it.
    // MuPDF's lookup through the map also keeps the dictionary once more than a walk does, and
    // nothing ever drops that hold: the dictionary, and every annotation list added to it,
    // outlived the document (14 MB a highlighted rewrite of 16,000 pages). It is dropped here.
    if (doc->fwd_page_map != nullptr && index < doc->map_page_count &&
        !doc->file_reading_linearly && !pdf_is_indirect(ctx, pg->obj)) {
      pdf_obj* reference = pdf_new_indirect(ctx, doc, doc->fwd_page_map[index], 0);
      pdf_obj* dictionary = pg->obj;
      pg->obj = reference;
      pdf_drop_obj(ctx, dictionary);  // the page's own hold
      pdf_drop_obj(ctx, dictionary);  // the lookup's extra one; the xref's entry keeps it alive
    }
  }
  fz_catch(ctx) {
    fz_drop_page(ctx, pg ? &pg->super : nullptr);
    pg = nullptr;
  }
  return pg;
}

// MuPDF's output into a std::string, so that a written document is not held twice (in MuPDF's
// buffer and in its copy). A string that cannot grow fails the write as MuPDF's own memory would.
void append_to_string(fz_context* ctx, void* state, const void* data, std::size_t n) {
  bool grown = true;
  try {
    static_cast<std::string*>(state)->append(static_cast<const char*>(data), n);
  } catch (...) {
    grown = false;
  }
  if (!grown) fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory for the written document");
}

// The writer notes where each object begins.
int64_t string_size(fz_context*, void* state) {
  return static_cast<int64_t>(static_cast<std::string*>(state)->size());
}

bool try_write(fz_context* ctx, pdf_document* doc, int compress, std::string* written) {
  fz_output* out = nullptr;
  bool ok = true;
  fz_var(out);
  fz_var(ok);
  fz_try(ctx) {
    out = fz_new_output(ctx, 64 * 1024, written, append_to_string, nullptr, nullptr);
    out->tell = string_size;
    pdf_write_options options = pdf_default_write_options;
    options.do_compress = compress;
    pdf_write_document(ctx, doc, out, &options);
    fz_close_output(ctx, out);
  }
  fz_always(ctx) { fz_drop_output(ctx, out); }
  fz_catch(ctx) { ok = false; }
  return ok;
}

bool try_graft(fz_context* ctx, pdf_document* dst, pdf_document* src, int index) {
  bool ok = true;
  fz_var(ok);
  fz_try(ctx) { pdf_graft_page(ctx, dst, -1, src, index); }
  fz_catch(ctx) { ok = false; }
  return ok;
}

bool try_keep_used_resources(fz_context* ctx, pdf_document* doc, int index) {
  bool ok = true;
  fz_var(ok);
  fz_try(ctx) { keep_named_resources(ctx, doc, index); }
  fz_catch(ctx) { ok = false; }
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

document::document(context& ctx, void* doc) : ctx_(&ctx), doc_(doc) {}
document::document(document&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)),
      doc_(std::exchange(other.doc_, nullptr)),
      pages_mapped_(std::exchange(other.pages_mapped_, false)),
      measured_(std::exchange(other.measured_, -1)) {}
document& document::operator=(document&& other) noexcept {
  if (this != &other) {
    drop();
    ctx_ = std::exchange(other.ctx_, nullptr);
    doc_ = std::exchange(other.doc_, nullptr);
    pages_mapped_ = std::exchange(other.pages_mapped_, false);
    measured_ = std::exchange(other.measured_, -1);
  }
  return *this;
}
document::~document() { drop(); }

void document::drop() noexcept {
  if (!doc_) return;
  if (pages_mapped_) pdf_drop_page_tree(as_ctx(ctx_->raw()), as_doc(doc_));
  pdf_drop_document(as_ctx(ctx_->raw()), as_doc(doc_));
  doc_ = nullptr;
  pages_mapped_ = false;
}

bool document::map_pages() {
  // Below this many pages the walk costs nothing worth a map.
  constexpr int long_document = 256;
  if (pages_mapped_) return true;
  if (page_count() < long_document || !page_count_is_measured()) return false;
  pages_mapped_ = try_map_pages(as_ctx(ctx_->raw()), as_doc(doc_));
  return pages_mapped_;
}

void document::release_parsed_objects() { release_file_objects(as_ctx(ctx_->raw()), as_doc(doc_)); }

bool document::page_count_is_measured() {
  if (measured_ < 0) measured_ = try_tree_holds(as_ctx(ctx_->raw()), as_doc(doc_), page_count());
  return measured_ == 1;
}

int document::page_count() const {
  int count = 0;
  if (!try_count_pages(as_ctx(ctx_->raw()), as_doc(doc_), &count)) throw_caught(*ctx_);
  return count;
}

bool document::needs_password() const {
  int needs = 0;
  if (!try_needs_password(as_ctx(ctx_->raw()), as_doc(doc_), &needs)) throw_caught(*ctx_);
  return needs != 0;
}

std::string document::info(std::string_view key) const {
  // Longer values are cut: no title or author needs more.
  constexpr int max_bytes = 4096;
  std::vector<char> value(max_bytes);
  const std::string name = "info:" + std::string(key);
  bool found = false;
  ctx_->allocation().clear_limit_marks();
  if (!try_lookup_metadata(as_ctx(ctx_->raw()), as_doc(doc_), name.c_str(), value.data(), max_bytes,
                           &found))
    throw_caught(*ctx_, "reading the document's metadata");
  if (!found) return {};
  std::string text(value.data(), strnlen(value.data(), value.size()));
  // A value cut inside a character loses the part of it that was kept.
  for (std::size_t cut = 1; cut <= 3 && cut <= text.size() && !text::is_valid_utf8(text); ++cut) {
    if (text::is_valid_utf8(std::string_view(text).substr(0, text.size() - cut))) {
      text.resize(text.size() - cut);
      break;
    }
  }
  return text;
}

std::string document::xmp_metadata(std::size_t max_bytes) const {
  std::string packet(max_bytes, '\0');
  std::size_t got = 0;
  ctx_->allocation().clear_limit_marks();
  if (!try_read_xmp(as_ctx(ctx_->raw()), as_doc(doc_),
                    reinterpret_cast<unsigned char*>(packet.data()), max_bytes, &got))
    throw_caught(*ctx_, "reading the document's metadata");
  packet.resize(got);
  return packet;
}

page document::load_page(int index) const {
  ctx_->allocation().clear_limit_marks();
  pdf_page* pg = try_load_page(as_ctx(ctx_->raw()), as_doc(doc_), index);
  if (!pg) throw_caught(*ctx_);
  return page(*ctx_, pg);
}

std::string document::write_to_memory(bool compress_new_streams) const {
  ctx_->allocation().clear_limit_marks();
  std::string written;
  if (!try_write(as_ctx(ctx_->raw()), as_doc(doc_), compress_new_streams ? 1 : 0, &written))
    throw_caught(*ctx_);
  return written;
}

void document::keep_used_resources(int index) {
  ctx_->allocation().clear_limit_marks();
  if (!try_keep_used_resources(as_ctx(ctx_->raw()), as_doc(doc_), index)) throw_caught(*ctx_);
}

void document::graft_page(const document& source, int source_index) {
  ctx_->allocation().clear_limit_marks();
  if (!try_graft(as_ctx(ctx_->raw()), as_doc(doc_), as_doc(source.doc_), source_index))
    throw_caught(*ctx_);
}

// ---------------------------------------------------------------------------------------------

page::page(context& ctx, void* pg) : ctx_(&ctx), page_(pg) {}
page::page(page&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), page_(std::exchange(other.page_, nullptr)) {}
page& page::operator=(page&& other) noexcept {
  if (this != &other) {
    if (page_) fz_drop_page(as_ctx(ctx_->raw()), &as_page(page_)->super);
    ctx_ = std::exchange(other.ctx_, nullptr);
    page_ = std::exchange(other.page_, nullptr);
  }
  return *this;
}
page::~page() {
  if (page_) fz_drop_page(as_ctx(ctx_->raw()), &as_page(page_)->super);
}

}  // namespace velmora::pdf

#include "common/mupdf.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "common/file_access.hpp"
#include "common/mupdf_resources.hpp"
#include "common/process_memory.hpp"
#include "common/text.hpp"
#include "text/case_folding.hpp"
#include "text/character_properties.hpp"
#include "text/phrase_match.hpp"
#include "text/reading_order.hpp"
#include "text/utf8.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#ifdef _WIN32
#include <system_error>

#include "common/system_path.hpp"
#include "common/windows_api.hpp"
#endif

namespace velmora::mupdf {

namespace {

// Creating a context seeds a process-wide random generator without a lock of its own.
std::mutex context_creation_mutex;

void silent(void*, const char*) {}

fz_context* as_ctx(void* p) { return static_cast<fz_context*>(p); }
pdf_document* as_doc(void* p) { return static_cast<pdf_document*>(p); }
pdf_page* as_page(void* p) { return static_cast<pdf_page*>(p); }

static_assert(sizeof(quad) == sizeof(fz_quad), "quad mirrors fz_quad");
static_assert(sizeof(point) == sizeof(fz_point), "point mirrors fz_point");

}  // namespace

// ---------------------------------------------------------------------------------------------
// Allocation accounting and the page watchdog.
//
// Every block carries a header with its size in front of it, so that `free` and `realloc` know
// how much leaves the count. A request that would take the live total past `max_memory` gets
// NULL: MuPDF then empties its store and retries, and throws when that does not help.
//
// The watchdog is a thread of the context that sleeps until the armed page's deadline. When it
// passes it sets the page's cookie to abort (the interpreter tests it between operators) and
// marks the context as timed out, after which every allocation fails too, so that work which does
// not look at the cookie (Type3 glyph procedures) also ends quickly.

struct context::allocator_state {
  std::size_t max_memory = 0;
  std::atomic<std::size_t> live{0};
  std::atomic<std::size_t> peak{0};
  // Set when an allocation was refused for the cap (until the next `clear_limit_marks`).
  std::atomic<bool> refused{false};
  // Set by the watchdog when the armed page ran past its deadline.
  std::atomic<bool> timed_out{false};

  // The watchdog; started on the first page extraction.
  std::mutex mutex;
  std::condition_variable wake;
  bool armed = false;                              // guarded by mutex
  bool quitting = false;                           // guarded by mutex
  std::chrono::steady_clock::time_point deadline;  // guarded by mutex
  fz_cookie* cookie = nullptr;                     // guarded by mutex
  std::thread watchdog;

  void clear_limit_marks() {
    refused.store(false, std::memory_order_relaxed);
    timed_out.store(false, std::memory_order_relaxed);
  }

  void run_watchdog() {
    std::unique_lock lock(mutex);
    while (!quitting) {
      if (!armed) {
        wake.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        // The cookie is MuPDF's means of stopping a page from another thread.
        __atomic_store_n(&cookie->abort, 1, __ATOMIC_RELAXED);
        timed_out.store(true, std::memory_order_relaxed);
        armed = false;
        continue;
      }
      wake.wait_until(lock, deadline);
    }
  }

  void arm(fz_cookie* c, double seconds) {
    std::lock_guard lock(mutex);
    if (!watchdog.joinable()) watchdog = std::thread([this] { run_watchdog(); });
    cookie = c;
    deadline = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
    armed = true;
    wake.notify_one();
  }

  void disarm() {
    std::lock_guard lock(mutex);
    armed = false;
    cookie = nullptr;
  }

  void stop_watchdog() {
    {
      std::lock_guard lock(mutex);
      quitting = true;
      wake.notify_one();
    }
    if (watchdog.joinable()) watchdog.join();
  }
};

namespace {

using allocator_state = context::allocator_state;
constexpr std::size_t header_size = alignof(std::max_align_t) > sizeof(std::size_t)
                                        ? alignof(std::max_align_t)
                                        : sizeof(std::size_t);

bool reserve(allocator_state& s, std::size_t old_size, std::size_t new_size) {
  if (s.timed_out.load(std::memory_order_relaxed)) return false;
  std::size_t live = s.live.load(std::memory_order_relaxed);
  if (new_size > old_size && live - old_size + new_size > s.max_memory) {
    s.refused.store(true, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void account(allocator_state& s, std::size_t old_size, std::size_t new_size) {
  // Only the context's own thread allocates; the atomics let others read the figures.
  std::size_t live = s.live.load(std::memory_order_relaxed) - old_size + new_size;
  s.live.store(live, std::memory_order_relaxed);
  if (live > s.peak.load(std::memory_order_relaxed)) s.peak.store(live, std::memory_order_relaxed);
}

void* counted_malloc(void* user, std::size_t size) {
  auto& s = *static_cast<allocator_state*>(user);
  if (size > SIZE_MAX - header_size || !reserve(s, 0, size)) return nullptr;
  auto* block = static_cast<unsigned char*>(memory::allocate(header_size + size));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  account(s, 0, size);
  return block + header_size;
}

void counted_free(void* user, void* ptr) {
  if (!ptr) return;
  auto& s = *static_cast<allocator_state*>(user);
  auto* block = static_cast<unsigned char*>(ptr) - header_size;
  std::size_t size;
  std::memcpy(&size, block, sizeof size);
  account(s, size, 0);
  memory::release(block);
}

void* counted_realloc(void* user, void* ptr, std::size_t size) {
  if (!ptr) return counted_malloc(user, size);
  if (size == 0) {
    counted_free(user, ptr);
    return nullptr;
  }
  auto& s = *static_cast<allocator_state*>(user);
  auto* block = static_cast<unsigned char*>(ptr) - header_size;
  std::size_t old_size;
  std::memcpy(&old_size, block, sizeof old_size);
  if (size > SIZE_MAX - header_size || !reserve(s, old_size, size)) return nullptr;
  auto* grown = static_cast<unsigned char*>(memory::reallocate(block, header_size + size));
  if (!grown) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  account(s, old_size, size);
  return grown + header_size;
}

// ---------------------------------------------------------------------------------------------
// The fz_try blocks. Each lives in a small function whose locals are plain C values; it reports
// failure by its result, and the caller reads the message and throws. Nothing leaves an fz_try
// by return, break or throw.

#ifndef _WIN32
pdf_document* try_open(fz_context* ctx, const char* path) {
  pdf_document* doc = nullptr;
  fz_var(doc);
  fz_try(ctx) { doc = pdf_open_document(ctx, path); }
  fz_catch(ctx) { doc = nullptr; }
  return doc;
}
#endif

#ifdef _WIN32

// A document's file on Windows, read through a handle of Velmora's own: MuPDF's own opening
// takes a UTF-8 name and loses every character beyond U+FFFF on its way to the system.
struct file_stream_state {
  HANDLE file;
  unsigned char buffer[4096];
};

int next_from_file(fz_context* ctx, fz_stream* stm, std::size_t) {
  auto* state = static_cast<file_stream_state*>(stm->state);
  DWORD read = 0;
  if (!ReadFile(state->file, state->buffer, sizeof state->buffer, &read, nullptr)) {
    fz_throw(ctx, FZ_ERROR_GENERIC, "read error: system error %u",
             static_cast<unsigned>(GetLastError()));
  }
  stm->rp = state->buffer;
  stm->wp = state->buffer + read;
  stm->pos += read;
  if (read == 0) return EOF;
  return *stm->rp++;
}

// MuPDF turns a seek from the current position into one from the start before it calls this.
void seek_in_file(fz_context* ctx, fz_stream* stm, std::int64_t offset, int whence) {
  auto* state = static_cast<file_stream_state*>(stm->state);
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER now{};
  if (!SetFilePointerEx(state->file, distance, &now, whence == SEEK_END ? FILE_END : FILE_BEGIN)) {
    fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: system error %u",
             static_cast<unsigned>(GetLastError()));
  }
  stm->pos = now.QuadPart;
  stm->rp = state->buffer;
  stm->wp = state->buffer;
}

void close_file(fz_context* ctx, void* state) {
  CloseHandle(static_cast<file_stream_state*>(state)->file);
  fz_free(ctx, state);
}

// Takes the handle over: it is closed with the document, or at once when the open fails.
pdf_document* try_open_file(fz_context* ctx, HANDLE file) {
  file_stream_state* state = nullptr;
  fz_stream* stream = nullptr;
  pdf_document* doc = nullptr;
  fz_var(state);
  fz_var(stream);
  fz_var(doc);
  fz_try(ctx) {
    state = static_cast<file_stream_state*>(fz_malloc(ctx, sizeof(file_stream_state)));
    state->file = file;
    // Closes the handle itself when it fails.
    stream = fz_new_stream(ctx, state, next_from_file, close_file);
    stream->seek = seek_in_file;
    doc = pdf_open_document_with_stream(ctx, stream);
  }
  fz_always(ctx) { fz_drop_stream(ctx, stream); }
  fz_catch(ctx) {
    if (state == nullptr) CloseHandle(file);
    doc = nullptr;
  }
  return doc;
}

#endif

pdf_document* try_create(fz_context* ctx) {
  pdf_document* doc = nullptr;
  fz_var(doc);
  fz_try(ctx) { doc = pdf_create_document(ctx); }
  fz_catch(ctx) { doc = nullptr; }
  return doc;
}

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

quad to_quad(const fz_quad& q) {
  return quad{{q.ul.x, q.ul.y}, {q.ur.x, q.ur.y}, {q.ll.x, q.ll.y}, {q.lr.x, q.lr.y}};
}

// The text blocks of a structured-text page as the reading-order layer takes them.
text::text_page copy_text_page(const fz_stext_page* text) {
  text::text_page page;
  for (const fz_stext_block* b = text->first_block; b; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    text::text_block& block = page.blocks.emplace_back();
    for (const fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
      text::text_line& line = block.lines.emplace_back();
      line.dir = point{l->dir.x, l->dir.y};
      for (const fz_stext_char* c = l->first_char; c; c = c->next) {
        const char32_t code = c->c >= 0 ? static_cast<char32_t>(c->c) : U'\uFFFD';
        line.glyphs.push_back(
            text::glyph{code, to_quad(c->quad), c->size, point{c->origin.x, c->origin.y}});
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

// A device that only notes where images are drawn. Nothing is decoded: the images arrive as
// MuPDF's image objects, whose size is known before any pixel is.
struct image_measure_device {
  fz_device super;
  fz_rect page;
  double page_area;
  double covered_area;
  double largest_area;
  double largest_dpi;
};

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
  fz_var(dev);
  fz_var(ok);
  fz_try(ctx) {
    dev = fz_new_derived_device(ctx, image_measure_device);
    dev->super.fill_image = measure_fill_image;
    dev->super.fill_image_mask = measure_fill_image_mask;
    dev->super.clip_image_mask = measure_clip_image_mask;
    dev->page = fz_bound_page(ctx, &pg->super);
    dev->page_area =
        static_cast<double>(dev->page.x1 - dev->page.x0) * (dev->page.y1 - dev->page.y0);
    fz_run_page(ctx, &pg->super, &dev->super, fz_identity, cookie);
    fz_close_device(ctx, &dev->super);
    *result = *dev;
  }
  fz_always(ctx) { fz_drop_device(ctx, &dev->super); }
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

// Draws the page in grey on white at `scale` pixels per unit; NULL on failure.
fz_pixmap* try_draw_grey(fz_context* ctx, pdf_page* pg, float scale, fz_cookie* cookie) {
  fz_pixmap* pix = nullptr;
  fz_device* dev = nullptr;
  fz_var(pix);
  fz_var(dev);
  fz_try(ctx) {
    const fz_matrix ctm = fz_scale(scale, scale);
    const fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, &pg->super), ctm));
    pix = fz_new_pixmap_with_bbox(ctx, fz_device_gray(ctx), box, nullptr, 0);
    fz_clear_pixmap_with_value(ctx, pix, 255);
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

std::string buffer_text(fz_context* ctx, fz_buffer* buf) {
  unsigned char* data = nullptr;
  std::size_t size = fz_buffer_storage(ctx, buf, &data);
  std::string text(reinterpret_cast<const char*>(data), size);
  fz_drop_buffer(ctx, buf);
  return text;
}

std::string megabytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// Throws the error MuPDF just caught on this context, or the limit that caused it; `work` names
// what ran past the time limit.
[[noreturn]] void throw_caught(context& c, const char* work = "page text extraction") {
  const auto& state = c.allocation();
  if (state.timed_out.load(std::memory_order_relaxed)) {
    std::ostringstream message;
    message << work << " ran longer than " << c.get_limits().max_page_seconds << " s";
    throw error(message.str(), error::cause::time_limit);
  }
  if (state.refused.load(std::memory_order_relaxed))
    throw error("document needs more than " + megabytes(c.get_limits().max_memory) + " of memory",
                error::cause::memory_limit);
  const char* message = fz_caught_message(as_ctx(c.raw()));
  throw error(message && *message ? message : "unknown MuPDF failure");
}

}  // namespace

// ---------------------------------------------------------------------------------------------

context::context(const limits& l) : limits_(l), alloc_(std::make_unique<allocator_state>()) {
  alloc_->max_memory = l.max_memory;
  fz_alloc_context alloc{alloc_.get(), counted_malloc, counted_realloc, counted_free};
  {
    std::lock_guard lock(context_creation_mutex);
    ctx_ = fz_new_context(&alloc, nullptr, l.store_size);
  }
  if (!ctx_) throw error("cannot create a MuPDF context");
  fz_set_error_callback(as_ctx(ctx_), silent, nullptr);
  fz_set_warning_callback(as_ctx(ctx_), silent, nullptr);
}

context::~context() {
  alloc_->stop_watchdog();
  fz_drop_context(as_ctx(ctx_));
}

std::size_t context::peak_bytes() const { return alloc_->peak.load(std::memory_order_relaxed); }
std::size_t context::live_bytes() const { return alloc_->live.load(std::memory_order_relaxed); }

document context::open_pdf(const std::filesystem::path& path) {
  alloc_->clear_limit_marks();
  const std::string utf8_name = utf8_string(path);
  const auto not_a_file = [&] {
    return error("cannot open " + utf8_name + ": not a regular file", error::cause::not_a_file);
  };
#ifdef _WIN32
  const std::wstring name = system_path(path);
  // Only files on a disk: opening a pipe or a device would block or never end.
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    throw not_a_file();
  }
  // Shared for deleting too: the user may move or delete the file while it is read.
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD why = GetLastError();
    // Held by another program without sharing, or not to be read now: it may open later.
    const bool held =
        why == ERROR_SHARING_VIOLATION || why == ERROR_LOCK_VIOLATION || why == ERROR_ACCESS_DENIED;
    throw error(
        "cannot open " + utf8_name + ": " + std::system_category().message(static_cast<int>(why)),
        held ? error::cause::busy : error::cause::mupdf_failure);
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    throw not_a_file();
  }
  pdf_document* doc = try_open_file(as_ctx(ctx_), file);
#else
  // Only regular files: opening a named pipe or a device would block or never end.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) throw not_a_file();
  pdf_document* doc = try_open(as_ctx(ctx_), utf8_name.c_str());
#endif
  if (!doc) {
    try {
      throw_caught(*this);
    } catch (const error& e) {
      // A file that another program holds may read at a later try (another program's lock
      // over its bytes shows only now, as a failed read).
      if (e.why() != error::cause::mupdf_failure || !held_from_reading(path)) throw;
      throw error(e.what(), error::cause::busy);
    }
  }
  return document(*this, doc);
}

document context::create_pdf() {
  alloc_->clear_limit_marks();
  pdf_document* doc = try_create(as_ctx(ctx_));
  if (!doc) throw_caught(*this);
  return document(*this, doc);
}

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

namespace {

struct stext_deleter {
  fz_context* ctx;
  void operator()(fz_stext_page* text) const { fz_drop_stext_page(ctx, text); }
};
using stext_holder = std::unique_ptr<fz_stext_page, stext_deleter>;

// Runs the page into structured text under the context's time limit. Throws mupdf::error.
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

// MuPDF's plain text of a page already run. Throws mupdf::error.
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
std::vector<std::vector<quad>> search_stext(context& c, fz_stext_page* text,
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
  std::vector<std::vector<quad>> hits;
  for (int i = 0; i < count; ++i) {
    if (marks[static_cast<std::size_t>(i)] || hits.empty()) hits.emplace_back();
    hits.back().push_back(to_quad(quads[static_cast<std::size_t>(i)]));
  }
  return hits;
}

}  // namespace

std::vector<std::vector<quad>> page::search(std::string_view needle) const {
  const stext_holder text = run_text(*ctx_, as_page(page_));
  const std::u32string letters = text::decode_utf8_lenient(needle);
  const bool accents = std::any_of(letters.begin(), letters.end(), text::search_folds_accent) ||
                       stext_holds_folded_accents(text.get());
  if (accents || stext_holds_rtl(text.get()))
    return text::find_phrase(text::reading_order(copy_text_page(text.get())), needle);
  return search_stext(*ctx_, text.get(), std::string(needle));
}

std::vector<std::vector<quad>> page::search_plain(std::string_view needle) const {
  const stext_holder text = run_text(*ctx_, as_page(page_));
  return search_stext(*ctx_, text.get(), std::string(needle));
}

std::vector<std::vector<quad>> page::find_spans(const span_finder& find) const {
  const stext_holder text = run_text(*ctx_, as_page(page_));
  return text::find_spans(text::reading_order(copy_text_page(text.get())), find);
}

void page::add_highlight(const std::vector<quad>& quads) const {
  if (quads.empty()) return;
  ctx_->allocation().clear_limit_marks();
  std::vector<fz_quad> points;
  points.reserve(quads.size());
  for (const quad& q : quads)
    points.push_back(
        fz_quad{{q.ul.x, q.ul.y}, {q.ur.x, q.ur.y}, {q.ll.x, q.ll.y}, {q.lr.x, q.lr.y}});
  if (!try_highlight(as_ctx(ctx_->raw()), as_page(page_), points.data(),
                     static_cast<int>(points.size())))
    throw_caught(*ctx_);
}

rect page::bounds() const {
  fz_context* ctx = as_ctx(ctx_->raw());
  fz_rect box{};
  if (!try_bound(ctx, as_page(page_), &box)) throw error(fz_caught_message(ctx));
  return {box.x0, box.y0, box.x1, box.y1};
}

namespace {

// Arms the page deadline around one run of the page; true when a limit stopped it, whether or
// not MuPDF reported the failure (it carries on past some).
template <typename run>
bool run_limited(context& c, run&& body) {
  auto& state = c.allocation();
  state.clear_limit_marks();
  fz_cookie cookie;
  std::memset(&cookie, 0, sizeof cookie);
  state.arm(&cookie, c.get_limits().max_page_seconds);
  body(&cookie);
  state.disarm();
  return state.timed_out.load(std::memory_order_relaxed) ||
         state.refused.load(std::memory_order_relaxed);
}

}  // namespace

image_cover page::measure_images() const {
  image_measure_device result{};
  bool ok = false;
  const bool hit_limit = run_limited(*ctx_, [&](fz_cookie* cookie) {
    ok = try_measure_images(as_ctx(ctx_->raw()), as_page(page_), cookie, &result);
  });
  if (!ok || hit_limit) throw_caught(*ctx_, "measuring the page's images");
  image_cover cover;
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
  try {
    image.pixels.resize(width * static_cast<std::size_t>(image.height));
  } catch (...) {
    fz_drop_pixmap(ctx, pix);
    throw;
  }
  for (std::size_t row = 0; row < static_cast<std::size_t>(image.height); ++row)
    std::memcpy(image.pixels.data() + row * width, samples + row * stride, width);
  fz_drop_pixmap(ctx, pix);
  return image;
}

}  // namespace velmora::mupdf

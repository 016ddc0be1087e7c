#include "pdf/mupdf_internal.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

#include "memory/process_memory.hpp"
#include "os/file_access.hpp"
#include "os/path_text.hpp"

#ifdef _WIN32
#include "os/system_path.hpp"
#include "os/windows_api.hpp"
#endif

namespace velmora::pdf {

namespace {

// Creating a context seeds a process-wide random generator without a lock of its own.
std::mutex context_creation_mutex;

void silent(void*, const char*) {}

// The context's allocator: every block counted against the cap (mupdf_internal.hpp).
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
// Opening and creating documents.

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

std::string megabytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

}  // namespace

// Throws the error MuPDF just caught on this context, or the limit that caused it; `work` names
// what ran past the time limit.
[[noreturn]] void throw_caught(context& c, const char* work) {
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
  const std::string utf8_name = os::utf8_string(path);
  const auto not_a_file = [&] {
    return error("cannot open " + utf8_name + ": not a regular file", error::cause::not_a_file);
  };
#ifdef _WIN32
  const std::wstring name = os::system_path(path);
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
      if (e.why() != error::cause::mupdf_failure || !os::held_from_reading(path)) throw;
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

}  // namespace velmora::pdf

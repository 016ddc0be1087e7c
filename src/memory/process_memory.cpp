#include "memory/process_memory.hpp"

#include <cstdlib>
#include <mutex>
#include <string>

#include <sqlite3.h>

#ifdef VELMORA_MIMALLOC
#include <mimalloc.h>
// C++'s new and delete of the whole program: the one place that replaces them.
#include <mimalloc-new-delete.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmora::memory {

#ifdef VELMORA_MIMALLOC

namespace {

// Pages left free go back to the system after 5 ms (mimalloc's own default is 25 ms): with eight
// readers each freeing a page's structured text after every page, that took the peak of a whole
// library's run from 400-475 MB to 333-358 MB for some 5 % more CPU time; at 0 ms, 245-312 MB
// for 18 % more.
const bool configured = [] {
  mi_option_set(mi_option_decommit_delay, 5);
  return true;
}();

}  // namespace

void* allocate(std::size_t size) noexcept { return mi_malloc(size); }
void* reallocate(void* block, std::size_t size) noexcept { return mi_realloc(block, size); }
void release(void* block) noexcept { mi_free(block); }

namespace {

void* sqlite_malloc(int size) { return mi_malloc(static_cast<std::size_t>(size)); }
void sqlite_free(void* block) { mi_free(block); }
void* sqlite_realloc(void* block, int size) {
  return mi_realloc(block, static_cast<std::size_t>(size));
}
int sqlite_size(void* block) { return static_cast<int>(mi_usable_size(block)); }
int sqlite_roundup(int size) {
  return static_cast<int>(mi_good_size(static_cast<std::size_t>(size)));
}
int sqlite_init(void*) { return SQLITE_OK; }
void sqlite_shutdown(void*) {}

}  // namespace

void use_for_sqlite() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    static const sqlite3_mem_methods methods{sqlite_malloc,   sqlite_free,    sqlite_realloc,
                                             sqlite_size,     sqlite_roundup, sqlite_init,
                                             sqlite_shutdown, nullptr};
    // Fails only once SQLite has started, which then keeps its own allocator.
    sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
  });
}

void give_back() noexcept { mi_collect(true); }

const char* allocator_name() noexcept {
  static const std::string name = [] {
    const int v = mi_version();
    return "mimalloc " + std::to_string(v / 100) + "." + std::to_string(v / 10 % 10) + "." +
           std::to_string(v % 10);
  }();
  return name.c_str();
}

#else

void* allocate(std::size_t size) noexcept { return std::malloc(size); }
void* reallocate(void* block, std::size_t size) noexcept { return std::realloc(block, size); }
void release(void* block) noexcept { std::free(block); }
void use_for_sqlite() noexcept {}

void give_back() noexcept {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

const char* allocator_name() noexcept { return "the C library's"; }

#endif

}  // namespace velmora::memory

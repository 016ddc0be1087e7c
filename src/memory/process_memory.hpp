#pragma once
// The allocator of the process's large users, and the memory it gives back.
//
// Velmora's memory comes in bursts (an indexing run of eight readers, a recognition pass, a
// document rewrite) and then lies freed. With glibc's allocator each thread's arena of 64 MB
// keeps what its blocks left behind: after a run over a real library of 4,000 files the process
// stayed at 1.2 GB, and under wine every reader waited on the one heap's lock. The build links
// mimalloc (Debian's, and for Windows the same version built from Debian's source package),
// which gives every thread a heap of its own and returns freed pages to the system: MuPDF's
// contexts, SQLite and C++'s new and delete all allocate through it, on both systems alike.
// A sanitizer build (whose own allocator must see every block) uses the C library's.

#include <cstddef>

namespace velmora::memory {

// The allocator behind MuPDF's contexts: as malloc, realloc and free.
void* allocate(std::size_t size) noexcept;
void* reallocate(void* block, std::size_t size) noexcept;
void release(void* block) noexcept;

// Makes SQLite allocate through the same allocator. Must come before SQLite's first use; the
// library connection calls it. Safe to call from any thread, any number of times.
void use_for_sqlite() noexcept;

// Hands the pages of freed blocks back to the system now, rather than when the allocator next
// gets round to it: called when a run (indexing, recognition, a rewrite) has ended. Takes a few
// milliseconds.
void give_back() noexcept;

// The allocator's name and version, as the benchmarks print it ("mimalloc 2.0.9", "glibc").
const char* allocator_name() noexcept;

}  // namespace velmora::memory

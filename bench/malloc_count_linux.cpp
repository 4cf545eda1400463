// Replaces malloc, calloc, realloc and free for the whole program (shared
// libraries included) with glibc's own, counted on the thread that asked.
#include <malloc.h>

#include <cstddef>
#include <cstdint>

#include "malloc_count.hpp"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
}

namespace {

// Initial-exec: reading them from malloc never allocates.
__attribute__((tls_model("initial-exec"))) thread_local bool counting = false;
__attribute__((tls_model("initial-exec"))) thread_local std::uint64_t taken = 0;
__attribute__((tls_model("initial-exec"))) thread_local std::int64_t held = 0;

void* count(void* block) {
  if (counting) ++taken;
  if (block != nullptr) held += static_cast<std::int64_t>(malloc_usable_size(block));
  return block;
}

void uncount(void* block) {
  if (block != nullptr) held -= static_cast<std::int64_t>(malloc_usable_size(block));
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) { return count(__libc_malloc(size)); }
void* calloc(std::size_t count_of, std::size_t size) { return count(__libc_calloc(count_of, size)); }
void* realloc(void* block, std::size_t size) {
  uncount(block);
  return count(__libc_realloc(block, size));
}
void free(void* block) {
  uncount(block);
  __libc_free(block);
}
}

namespace tallowmere::bench {

void malloc_count_start() {
  taken = 0;
  counting = true;
}

std::uint64_t malloc_count_stop() {
  counting = false;
  return taken;
}

std::int64_t malloc_held_bytes() { return held; }

}  // namespace tallowmere::bench

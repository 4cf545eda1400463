// Replaces malloc, calloc and realloc for the whole program (shared
// libraries included) with glibc's own, counted on the thread that asked.
#include <cstddef>
#include <cstdint>

#include "malloc_count.hpp"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}

namespace {

// Initial-exec: reading it from malloc never allocates.
__attribute__((tls_model("initial-exec"))) thread_local bool counting = false;
__attribute__((tls_model("initial-exec"))) thread_local std::uint64_t taken = 0;

void count() {
  if (counting) ++taken;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  count();
  return __libc_malloc(size);
}
void* calloc(std::size_t count_of, std::size_t size) {
  count();
  return __libc_calloc(count_of, size);
}
void* realloc(void* block, std::size_t size) {
  count();
  return __libc_realloc(block, size);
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

}  // namespace tallowmere::bench

// Counts through replaced global operator new/delete; the block sizes come
// from glibc's malloc_usable_size, so nothing extra is stored per block.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "heap_peak.hpp"

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void* take(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  const std::size_t size_taken = malloc_usable_size(block);
  const std::size_t now = live.fetch_add(size_taken, std::memory_order_relaxed) + size_taken;
  std::size_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return block;
}

void give(void* block) noexcept {
  if (block == nullptr) return;
  live.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return take(size); }
void* operator new[](std::size_t size) { return take(size); }
void operator delete(void* block) noexcept { give(block); }
void operator delete[](void* block) noexcept { give(block); }
void operator delete(void* block, std::size_t) noexcept { give(block); }
void operator delete[](void* block, std::size_t) noexcept { give(block); }

namespace tallowmere::bench {

std::size_t heap_live() { return live.load(std::memory_order_relaxed); }
void heap_peak_reset() { peak.store(heap_live(), std::memory_order_relaxed); }
std::size_t heap_peak() { return peak.load(std::memory_order_relaxed); }

}  // namespace tallowmere::bench

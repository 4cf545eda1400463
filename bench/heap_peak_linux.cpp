// Replaces global operator new/delete; block sizes come from glibc's
// malloc_usable_size, so nothing extra is stored per block. A block taken
// before the count started and given back during it counts negative.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "heap_peak.hpp"

namespace {

// Atomic because operator new and delete can be called from several threads at once.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> most{0};

void* take(std::size_t size) {
  // malloc(0) may return null, which would look like exhausted memory here, while operator new
  // must return a real pointer even for size 0.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (counting.load(std::memory_order_relaxed)) {
    // The usable size can exceed the requested one. `give` asks for the same figure, so a block's
    // two entries cancel out.
    const auto bytes = static_cast<std::int64_t>(malloc_usable_size(block));
    const std::int64_t now = held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::int64_t seen = most.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once this thread has stored its peak or
    // another has stored one at least as high.
    while (now > seen && !most.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
  }
  return block;
}

void give(void* block) noexcept {
  if (block == nullptr) return;
  if (counting.load(std::memory_order_relaxed)) {
    // The size must be read before the block is freed.
    held.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
  }
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return take(size); }
void* operator new[](std::size_t size) { return take(size); }
void operator delete(void* block) noexcept { give(block); }
void operator delete[](void* block) noexcept { give(block); }
// The sized forms ignore the size passed in and count by the block itself.
void operator delete(void* block, std::size_t) noexcept { give(block); }
void operator delete[](void* block, std::size_t) noexcept { give(block); }

namespace tallowmere::bench {

void heap_count_start() {
  // Both totals are cleared before counting is switched on, so a new count does not inherit the
  // last one.
  held.store(0, std::memory_order_relaxed);
  most.store(0, std::memory_order_relaxed);
  counting.store(true, std::memory_order_relaxed);
}

std::size_t heap_count_stop() {
  counting.store(false, std::memory_order_relaxed);
  return static_cast<std::size_t>(std::max<std::int64_t>(most.load(std::memory_order_relaxed), 0));
}

}  // namespace tallowmere::bench

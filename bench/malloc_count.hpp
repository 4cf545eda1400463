// Counts the C heap allocations (malloc, calloc, realloc) the calling
// thread makes, whoever makes them: our code, libcurl, OpenSSL, zlib; and
// the bytes that thread holds (taken less given back, by usable size).
#pragma once

#include <cstdint>

namespace tallowmere::bench {

/// Starts counting this thread's allocations from zero.
void malloc_count_start();
/// Stops counting; the allocations made since the start.
std::uint64_t malloc_count_stop();
/// Bytes this thread has taken from the heap and not given back since the
/// program began (negative when it freed more than it took).
std::int64_t malloc_held_bytes();

}  // namespace tallowmere::bench

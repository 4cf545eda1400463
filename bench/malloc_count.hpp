// Counts the C heap allocations (malloc, calloc, realloc) the calling
// thread makes, whoever makes them: our code, libcurl, OpenSSL, zlib.
#pragma once

#include <cstdint>

namespace tallowmere::bench {

/// Starts counting this thread's allocations from zero.
void malloc_count_start();
/// Stops counting; the allocations made since the start.
std::uint64_t malloc_count_stop();

}  // namespace tallowmere::bench

// Live and peak bytes on the heap of the benchmark process, so that a
// benchmark can report how much memory an operation held at its worst.
#pragma once

#include <cstddef>

namespace tallowmere::bench {

/// Bytes allocated through operator new and not yet released.
std::size_t heap_live();
/// Starts a new peak measurement at the current live size.
void heap_peak_reset();
/// The largest live size since the last reset.
std::size_t heap_peak();

}  // namespace tallowmere::bench

// Bytes held on the heap at the worst moment of an operation, counted in
// operator new and delete while a count is running (outside timed loops: the
// count costs every allocation a little).
#pragma once

#include <cstddef>

namespace tallowmere::bench {

/// Starts counting from zero.
void heap_count_start();
/// Stops counting; the most bytes taken and not yet given back at any moment
/// since the start.
std::size_t heap_count_stop();

}  // namespace tallowmere::bench

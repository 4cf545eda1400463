// What this process holds right now: heap bytes in use, resident memory and
// open file descriptors, for checks that a long run stays flat.
#pragma once

#include <cstddef>

namespace tallowmere::testing {

struct Usage {
  std::size_t heap_in_use = 0;    // bytes handed out by malloc and not freed
  std::size_t resident = 0;       // bytes of resident memory
  std::size_t open_fds = 0;
};

Usage current_usage();

}  // namespace tallowmere::testing

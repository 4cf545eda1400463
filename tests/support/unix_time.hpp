// The wall clock as the agent's records carry it.
#pragma once

#include <chrono>
#include <cstdint>

namespace tallowmere::testing {

/// Seconds since 1970 now, for the bounds of a time the program recorded.
inline std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tallowmere::testing

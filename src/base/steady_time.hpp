// Points on the steady clock and the spans between them.
#pragma once

#include <chrono>

namespace tallowmere {

using SteadyTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

/// `t` + `d`, or SteadyTime::max() where that would not fit: a limit too
/// large to reach means no limit, never a time in the past.
constexpr SteadyTime add_saturated(SteadyTime t, Duration d) {
  return d >= SteadyTime::max() - t ? SteadyTime::max() : t + std::chrono::duration_cast<SteadyTime::duration>(d);
}

}  // namespace tallowmere

// Points on the steady clock and the spans between them.
#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstdint>

namespace tallowmere {

using SteadyTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

/// `t` + `d`, or SteadyTime::max() where that would not fit: a limit too
/// large to reach means no limit, never a time in the past.
constexpr SteadyTime add_saturated(SteadyTime t, Duration d) {
  return d >= SteadyTime::max() - t ? SteadyTime::max() : t + std::chrono::duration_cast<SteadyTime::duration>(d);
}

/// `d` as the milliseconds of a system call's wait: rounded up, so the wait
/// never ends before `d` has passed, and within 0 and `most`, the longest
/// wait the call takes short of "forever".
template <std::integral Int>
constexpr Int wait_milliseconds(Duration d, Int most) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<Int>(std::clamp<std::int64_t>(ms, 0, static_cast<std::int64_t>(most)));
}

}  // namespace tallowmere

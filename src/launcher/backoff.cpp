/*
 * Hands out the stored wait, then doubles it for next time: the defaults give 10, 20, 40, 80, 160,
 * then 300 seconds until a steady run.
 */
#include "launcher/backoff.hpp"

#include <algorithm>

namespace tallowmere::launcher {

Backoff::Backoff(Duration first, Duration longest, Duration steady)
    : first_(first), longest_(longest), steady_(steady), next_(first) {}

Duration Backoff::after_run(Duration ran) {
  if (ran >= steady_) next_ = first_;
  const Duration wait = std::min(next_, longest_);
  // Halved bound first: doubling must not overflow.
  next_ = next_ >= longest_ / 2 ? longest_ : next_ * 2;
  return wait;
}

}  // namespace tallowmere::launcher

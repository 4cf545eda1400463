// When the launcher checks for updates: 5 to 15 minutes (at random) after it
// starts, so that PCs started together do not ask at once, then every 24 h
// with up to an hour of random spread. A check that failed waits for the
// next period like one that succeeded: no retry loop against a server that
// is down.
#pragma once

#include <cstdint>
#include <functional>

#include "base/steady_time.hpp"

namespace tallowmere::launcher {

class UpdateSchedule {
 public:
  /// A uniformly random 64-bit value on each call.
  using Random = std::function<std::uint64_t()>;

  UpdateSchedule(SteadyTime started, Random random);

  /// When the next scheduled check is due.
  SteadyTime next() const { return next_; }
  /// A scheduled check ended at `now`, whatever its outcome.
  void checked(SteadyTime now);

 private:
  /// `least` plus a random part of `spread`.
  Duration pick(Duration least, Duration spread);

  Random random_;
  SteadyTime next_;
};

}  // namespace tallowmere::launcher

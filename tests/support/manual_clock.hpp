// A clock that moves only when the test says so. A thread that waits on it
// sleeps until the test advances time past its wake-up point or its context
// is cancelled; the test can see when a thread has gone to sleep, so it can
// step a loop without real sleeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.hpp"

namespace tallowmere::testkit {

class ManualClock final : public Clock {
 public:
  /// Starts at the calendar time `wall_start`.
  explicit ManualClock(WallTime wall_start);

  SteadyTime now() const override;
  WallTime wall_now() const override;
  bool wait_until(const Context& ctx, SteadyTime until) const override;

  void advance(Duration by);
  void advance_to(SteadyTime to);

  /// Blocks until some thread sleeps on a wake-up point still ahead and
  /// returns that point; nothing when none does within `guard` of real time
  /// (a hung loop then fails the test instead of hanging it).
  std::optional<SteadyTime> await_sleeper(std::chrono::milliseconds guard = std::chrono::seconds(10)) const;

 private:
  bool has_sleeper_locked() const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  SteadyTime now_;
  WallTime wall_start_;
  SteadyTime steady_start_;
  mutable std::vector<SteadyTime> sleepers_;  // wake-up points of the waiting threads
};

}  // namespace tallowmere::testkit

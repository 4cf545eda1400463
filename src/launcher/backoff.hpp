// How long the launcher waits before it starts the agent again.
#pragma once

#include <chrono>

#include "base/context.hpp"

namespace tallowmere::launcher {

/// The wait grows from `first`, doubling after each run that ended early,
/// up to `longest`; a run that lasted `steady` or more starts it over.
class Backoff {
 public:
  explicit Backoff(Duration first = std::chrono::seconds(10), Duration longest = std::chrono::minutes(5),
                   Duration steady = std::chrono::hours(1));

  /// The wait before the next start, after a run that lasted `ran`.
  Duration after_run(Duration ran);

 private:
  Duration first_;
  Duration longest_;
  Duration steady_;
  Duration next_;
};

}  // namespace tallowmere::launcher

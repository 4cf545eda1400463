/*
 * Keeps one due time, set at construction and moved on only by checked(), so a check that is not
 * reported there stays due.
 */
#include "launcher/update_schedule.hpp"

#include <chrono>
#include <utility>

namespace tallowmere::launcher {

namespace {

using std::chrono::hours;
using std::chrono::minutes;

}  // namespace

UpdateSchedule::UpdateSchedule(SteadyTime started, Random random) : random_(std::move(random)) {
  next_ = add_saturated(started, pick(minutes(5), minutes(10)));
}

void UpdateSchedule::checked(SteadyTime now) { next_ = add_saturated(now, pick(hours(24), hours(1))); }

Duration UpdateSchedule::pick(Duration least, Duration spread) {
  const auto span = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(spread).count());
  // The + 1 makes the end reachable: a spread of 10 minutes gives 0 to 600 s, so the first check
  // comes 300 to 900 s after the start.
  return least + std::chrono::seconds(static_cast<std::int64_t>(random_() % (span + 1)));
}

}  // namespace tallowmere::launcher

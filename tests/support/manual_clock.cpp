/*
 * Keeps a simulated time under one mutex and shares one condition variable between sleeping
 * threads and the test that steps them. A waiter lists its wake-up point and notifies, which lets
 * await_sleeper see it; advancing the time notifies again, and each waiter rechecks its own
 * condition.
 */
#include "support/manual_clock.hpp"

#include <algorithm>

namespace tallowmere::testkit {

ManualClock::ManualClock(WallTime wall_start)
    : now_(SteadyTime() + std::chrono::hours(1000)), wall_start_(wall_start), steady_start_(now_) {}

SteadyTime ManualClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

WallTime ManualClock::wall_now() const {
  std::lock_guard lock(mu_);
  return wall_start_ + std::chrono::duration_cast<WallTime::duration>(now_ - steady_start_);
}

bool ManualClock::wait_until(const Context& ctx, SteadyTime until) const {
  // Wakes this waiter when the context is cancelled; taking the lock first
  // keeps the notification from slipping in before the wait starts.
  auto registration = ctx.on_cancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  // Locked after the registration, because the callback takes mu_ itself and would deadlock if it
  // ran on this thread with the lock held.
  std::unique_lock lock(mu_);
  sleepers_.push_back(until);
  cv_.notify_all();
  cv_.wait(lock, [&] { return now_ >= until || ctx.done(); });
  // Two threads may list the same point; each removes one equal entry, so the other's stays.
  sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), until));
  lock.unlock();
  return ctx.done();
}

void ManualClock::advance(Duration by) {
  std::lock_guard lock(mu_);
  now_ += by;
  cv_.notify_all();
}

void ManualClock::advance_to(SteadyTime to) {
  std::lock_guard lock(mu_);
  now_ = std::max(now_, to);
  cv_.notify_all();
}

bool ManualClock::has_sleeper_locked() const {
  // A waiter whose point has been reached stays listed until it runs again, so such entries must
  // not count as sleeping.
  return std::any_of(sleepers_.begin(), sleepers_.end(), [this](SteadyTime t) { return t > now_; });
}

std::optional<SteadyTime> ManualClock::await_sleeper(std::chrono::milliseconds guard) const {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, guard, [this] { return has_sleeper_locked(); })) return std::nullopt;
  auto earliest = SteadyTime::max();
  for (const auto t : sleepers_) {
    if (t > now_) earliest = std::min(earliest, t);
  }
  return earliest;
}

}  // namespace tallowmere::testkit

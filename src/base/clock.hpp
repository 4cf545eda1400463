// Time for the agent: the steady and calendar clocks behind one interface
// (so tests can drive the run loop's timers by hand), periodic tickers with
// one blocking wait over them, and local-time texts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.hpp"

namespace tallowmere {

using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime now() const = 0;
  /// Calendar time, for expiry checks and log stamps.
  virtual WallTime wall_now() const = 0;
  /// Blocks until `until` has come or `ctx` is done; returns ctx.done().
  virtual bool wait_until(const Context& ctx, SteadyTime until) const = 0;
};

/// The machine's clocks.
const Clock& real_clock();

/// A periodic timer that holds at most one pending tick, like a channel with
/// room for one: ticks that fall due while one is pending are dropped, and
/// the schedule stays start + k * period (it never catches up in bursts).
class Ticker {
 public:
  /// The first tick falls due one period after `start`.
  Ticker(SteadyTime start, Duration period);

  /// Records the tick that fell due up to `now`, if any.
  void advance(SteadyTime now);
  bool pending() const { return pending_; }
  void take() { pending_ = false; }
  /// When the next tick falls due.
  SteadyTime next() const { return next_; }

 private:
  SteadyTime next_;
  Duration period_;
  bool pending_ = false;
};

/// Chooses one of `n` (> 0) ready events: a number below `n`.
using Picker = std::function<std::size_t(std::size_t n)>;

/// Uniformly at random.
std::size_t pick_at_random(std::size_t n);

/// Blocks on `clock` until `ctx` is done or a ticker has a pending tick.
/// When several are ready at once, `pick` chooses among them; cancellation
/// is one of the candidates, without priority. Returns the index of the
/// ticker whose tick was taken, or nothing when cancellation was chosen.
std::optional<std::size_t> wait_tick(const Context& ctx, const Clock& clock, std::span<Ticker* const> tickers,
                                     const Picker& pick = pick_at_random);

/// Whole seconds since 1970-01-01 UTC, rounded down.
std::int64_t unix_seconds(WallTime t);
/// unix_seconds() of the machine's calendar time now.
std::int64_t unix_now();

/// A Unix time in the local time zone, 24-hour clock, zero-padded:
/// "YYYY-MM-DD hh:mm:ss", "hh:mm:ss" and "YYYYMMDDhhmmss". A time the
/// calendar cannot hold is shown as its decimal seconds.
std::string local_date_time(std::int64_t unix_seconds);
std::string local_clock_time(std::int64_t unix_seconds);
std::string local_stamp(std::int64_t unix_seconds);

/// The Unix time of a local_date_time() text ("YYYY-MM-DD hh:mm:ss"); nothing
/// for any other text or a time the calendar cannot hold.
std::optional<std::int64_t> parse_local_date_time(std::string_view text);

/// The broken-down local time of a Unix time; nothing when out of range.
/// Platform-specific, as is its inverse below.
std::optional<std::tm> local_calendar(std::int64_t unix_seconds);
/// The Unix time of a local calendar time whose fields are in range; nothing
/// when the calendar cannot hold it. A time that the clock shows twice (the
/// hour repeated as daylight saving time ends) reads as the later one, so a
/// deadline never comes early; a time it skips, by the platform's rule.
std::optional<std::int64_t> local_unix_seconds(const std::tm& local);

/// For the platforms' local_unix_seconds(): of the times whose local
/// calendar (`calendar`) shows `local`'s fields, the latest, given one of
/// them (`reading`). A `reading` that is none (a time the clock skips) stays.
std::int64_t latest_reading(const std::tm& local, std::int64_t reading,
                            const std::function<std::optional<std::tm>(std::int64_t)>& calendar);

}  // namespace tallowmere

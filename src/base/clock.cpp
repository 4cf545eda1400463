#include "base/clock.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "base/ascii.hpp"

namespace tallowmere {

namespace {

class RealClock final : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  bool wait_until(const Context& ctx, SteadyTime until) const override { return ctx.wait_until(until); }
};

std::string two(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// The seconds of `tm`'s fields read as UTC.
std::int64_t civil_seconds(const std::tm& tm) {
  using namespace std::chrono;
  const sys_days date{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                      day{static_cast<unsigned>(tm.tm_mday)}};
  return date.time_since_epoch().count() * std::int64_t{86400} + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

std::string year(const std::tm& tm) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", tm.tm_year + 1900);
  return buf;
}

}  // namespace

const Clock& real_clock() {
  static const RealClock clock;
  return clock;
}

// The period is raised to at least one unit because advance() divides by it. The first tick uses
// the period as given, so a zero period falls due at once.
Ticker::Ticker(SteadyTime start, Duration period)
    : next_(add_saturated(start, period)), period_(std::max(period, Duration(1))) {}

void Ticker::advance(SteadyTime now) {
  if (now < next_) return;
  pending_ = true;
  // The ticks between next_ and now are dropped; the schedule keeps its phase.
  const auto missed = (now - next_) / period_;
  // With next_ at 10, a period of 10 and now at 35, missed is 2 and next_ becomes 40, leaving a
  // single tick pending. Saturated adding stops a huge period from wrapping into the past.
  next_ = add_saturated(add_saturated(next_, missed * period_), period_);
}

std::size_t pick_at_random(std::size_t n) {
  // One engine per thread, so callers need no lock. An n of 0 would wrap n - 1 to the largest
  // value.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
}

std::optional<std::size_t> wait_tick(const Context& ctx, const Clock& clock, std::span<Ticker* const> tickers,
                                     const Picker& pick) {
  std::vector<std::size_t> ready;
  for (;;) {
    const auto now = clock.now();
    ready.clear();
    // Without tickers this stays at max, and only the context can end the wait.
    auto due = SteadyTime::max();
    for (std::size_t i = 0; i < tickers.size(); ++i) {
      tickers[i]->advance(now);
      if (tickers[i]->pending()) ready.push_back(i);
      due = std::min(due, tickers[i]->next());
    }
    // One past the last ticker's index, so it cannot be mistaken for a ticker.
    const std::size_t cancelled = tickers.size();
    if (ctx.done()) ready.push_back(cancelled);
    if (!ready.empty()) {
      // The remainder keeps a picker's oversized answer in range. Ready tickers not chosen stay
      // pending for the next call.
      const auto chosen = ready[pick(ready.size()) % ready.size()];
      if (chosen == cancelled) return std::nullopt;
      tickers[chosen]->take();
      return chosen;
    }
    // The result can be ignored, since the next round checks the context and tickers again.
    clock.wait_until(ctx, due);
  }
}

std::int64_t unix_seconds(WallTime t) {
  // Floor, not truncation: half a second before 1970 gives -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::int64_t unix_now() { return unix_seconds(real_clock().wall_now()); }

std::string local_date_time(std::int64_t unix_seconds) {
  const auto tm = local_calendar(unix_seconds);
  if (!tm) return std::to_string(unix_seconds);
  return year(*tm) + "-" + two(tm->tm_mon + 1) + "-" + two(tm->tm_mday) + " " + two(tm->tm_hour) + ":" +
         two(tm->tm_min) + ":" + two(tm->tm_sec);
}

std::string local_clock_time(std::int64_t unix_seconds) {
  const auto tm = local_calendar(unix_seconds);
  if (!tm) return std::to_string(unix_seconds);
  return two(tm->tm_hour) + ":" + two(tm->tm_min) + ":" + two(tm->tm_sec);
}

std::string local_stamp(std::int64_t unix_seconds) {
  const auto tm = local_calendar(unix_seconds);
  if (!tm) return std::to_string(unix_seconds);
  return year(*tm) + two(tm->tm_mon + 1) + two(tm->tm_mday) + two(tm->tm_hour) + two(tm->tm_min) + two(tm->tm_sec);
}

std::int64_t latest_reading(const std::tm& local, std::int64_t reading,
                            const std::function<std::optional<std::tm>(std::int64_t)>& calendar) {
  const std::int64_t wall = civil_seconds(local);
  std::int64_t latest = reading;
  // A clock change near `reading` can only bring the offsets in force a day
  // before or after it; each gives one candidate.
  constexpr std::int64_t kDay = 86400;
  for (const std::int64_t probe : {reading - kDay, reading + kDay}) {
    const auto shown = calendar(probe);
    if (!shown) continue;
    const std::int64_t candidate = wall - (civil_seconds(*shown) - probe);
    if (candidate <= latest) continue;
    const auto back = calendar(candidate);
    if (back && civil_seconds(*back) == wall) latest = candidate;
  }
  return latest;
}

std::optional<std::int64_t> parse_local_date_time(std::string_view text) {
  // Digits where the pattern has 'd', the separators as they stand.
  constexpr std::string_view kPattern = "dddd-dd-dd dd:dd:dd";
  if (text.size() != kPattern.size()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kPattern[i] == 'd' ? !ascii::is_digit(text[i]) : text[i] != kPattern[i]) return std::nullopt;
  }
  // The pattern check has already proved these are digits, and four at most cannot overflow an
  // int.
  const auto number = [text](std::size_t at, std::size_t digits) {
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  std::tm tm{};
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(5, 2) - 1;
  tm.tm_mday = number(8, 2);
  tm.tm_hour = number(11, 2);
  tm.tm_min = number(14, 2);
  tm.tm_sec = number(17, 2);
  // A text that is no calendar time (a 61st second, a 30 February) is
  // refused, not carried into the next field.
  const std::chrono::year_month_day date{std::chrono::year{tm.tm_year + 1900},
                                        std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                        std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
  // "2024-02-30 10:00:00" fits the pattern but fails date.ok(), as does month 00. The time fields
  // need no lower check, being read from digits alone.
  if (!date.ok() || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) return std::nullopt;
  return local_unix_seconds(tm);
}

}  // namespace tallowmere

#include <time.h>

#include <chrono>

#include "base/clock.hpp"

namespace tallowmere {

namespace {

// The C runtime holds no calendar before 1970. There the local time is the
// standard-time offset applied to the proleptic Gregorian calendar.
std::tm before_1970(std::int64_t unix_seconds) {
  ::_tzset();
  const long west = _timezone;  // seconds west of UTC
  using namespace std::chrono;
  const sys_seconds at{seconds{unix_seconds - west}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss clock{at - day};
  std::tm out{};
  out.tm_year = static_cast<int>(date.year()) - 1900;
  out.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  out.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  out.tm_hour = static_cast<int>(clock.hours().count());
  out.tm_min = static_cast<int>(clock.minutes().count());
  out.tm_sec = static_cast<int>(clock.seconds().count());
  out.tm_wday = static_cast<int>(weekday{day}.c_encoding());
  out.tm_yday = static_cast<int>((day - sys_days{date.year() / January / 1}).count());
  return out;
}

}  // namespace

std::optional<std::tm> local_calendar(std::int64_t unix_seconds) {
  if (unix_seconds < 0) return before_1970(unix_seconds);
  const auto t = static_cast<__time64_t>(unix_seconds);
  std::tm out{};
  if (::_localtime64_s(&out, &t) != 0) return std::nullopt;
  return out;
}

}  // namespace tallowmere

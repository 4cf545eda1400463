#include <time.h>

#include "base/clock.hpp"

namespace tallowmere {

std::optional<std::tm> local_calendar(std::int64_t unix_seconds) {
  const auto t = static_cast<time_t>(unix_seconds);
  std::tm out{};
  if (localtime_r(&t, &out) == nullptr) return std::nullopt;
  return out;
}

std::optional<std::int64_t> local_unix_seconds(const std::tm& local) {
  std::tm tm = local;
  tm.tm_isdst = -1;  // the zone's rule for that day decides
  // -1 is also a time (a second before 1970 in UTC): only a failed call
  // leaves the weekday alone.
  tm.tm_wday = -1;
  const time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1) && tm.tm_wday == -1) return std::nullopt;
  return latest_reading(local, static_cast<std::int64_t>(t), local_calendar);
}

}  // namespace tallowmere

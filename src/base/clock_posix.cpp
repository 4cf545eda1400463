#include <time.h>

#include "base/clock.hpp"

namespace tallowmere {

std::optional<std::tm> local_calendar(std::int64_t unix_seconds) {
  const auto t = static_cast<time_t>(unix_seconds);
  std::tm out{};
  if (localtime_r(&t, &out) == nullptr) return std::nullopt;
  return out;
}

}  // namespace tallowmere

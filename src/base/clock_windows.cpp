#include <time.h>

#include "base/clock.hpp"

namespace tallowmere {

std::optional<std::tm> local_calendar(std::int64_t unix_seconds) {
  const auto t = static_cast<__time64_t>(unix_seconds);
  std::tm out{};
  if (::_localtime64_s(&out, &t) != 0) return std::nullopt;
  return out;
}

}  // namespace tallowmere

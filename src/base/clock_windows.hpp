// The Windows side of local time, open to the Windows tests: the zone is the
// system's (its rules for the year in question), never the C runtime's
// reading of a TZ variable.
#pragma once

#include <windows.h>

#include <cstdint>
#include <ctime>
#include <optional>

namespace tallowmere {

/// The broken-down time of a Unix time in `zone`; nothing outside the
/// years the system's calendar holds (1601 to 30827).
std::optional<std::tm> local_calendar_in(const TIME_ZONE_INFORMATION& zone, std::int64_t unix_seconds);
/// Its inverse: the Unix time of a local calendar time in `zone`; a time
/// the clock shows twice reads as the later one, as local_unix_seconds() says.
std::optional<std::int64_t> local_unix_seconds_in(const TIME_ZONE_INFORMATION& zone, const std::tm& local);

}  // namespace tallowmere

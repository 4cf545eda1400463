// Local time on Windows comes from the system's time zone, with the zone's
// rules for daylight saving time; these cases give the zone directly.
#include "base/clock_windows.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "base/clock.hpp"
#include "support/scratch.hpp"

namespace tallowmere {
namespace {

// A zone `bias` minutes west of UTC, without daylight saving time.
TIME_ZONE_INFORMATION fixed_zone(LONG bias) {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = bias;
  return zone;
}

// US Eastern time: UTC-5, and UTC-4 from the second Sunday of March at 2:00
// to the first Sunday of November at 2:00.
TIME_ZONE_INFORMATION eastern() {
  TIME_ZONE_INFORMATION zone = fixed_zone(300);
  zone.StandardDate = SYSTEMTIME{0, 11, 0, 1, 2, 0, 0, 0};
  zone.DaylightDate = SYSTEMTIME{0, 3, 0, 2, 2, 0, 0, 0};
  zone.DaylightBias = -60;
  return zone;
}

std::string text(const std::optional<std::tm>& tm) {
  if (!tm) return "<none>";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d wday %d yday %d", tm->tm_year + 1900,
                tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, tm->tm_wday, tm->tm_yday);
  return buffer;
}

TEST(LocalTimeWindows, FollowsTheGivenZoneAndItsDaylightSavingRules) {
  const struct {
    const char* what;
    TIME_ZONE_INFORMATION zone;
    std::int64_t at;
    const char* local;
  } cases[] = {
      {"UTC+8", fixed_zone(-480), 0, "1970-01-01 08:00:00 wday 4 yday 0"},
      {"UTC, last second of a year", fixed_zone(0), 1704067199, "2023-12-31 23:59:59 wday 0 yday 364"},
      {"UTC, before 1970", fixed_zone(0), -1, "1969-12-31 23:59:59 wday 3 yday 364"},
      {"UTC+8, before 1970", fixed_zone(-480), -86400, "1969-12-31 08:00:00 wday 3 yday 364"},
      {"Eastern, winter", eastern(), 1710000005, "2024-03-09 11:00:05 wday 6 yday 68"},
      {"Eastern, a second before summer time", eastern(), 1710053999, "2024-03-10 01:59:59 wday 0 yday 69"},
      {"Eastern, summer time begun", eastern(), 1710054000, "2024-03-10 03:00:00 wday 0 yday 69"},
      {"Eastern, summer", eastern(), 1720000000, "2024-07-03 05:46:40 wday 3 yday 184"},
      {"UTC, 1601", fixed_zone(0), -11644473600, "1601-01-01 00:00:00 wday 1 yday 0"},
      {"before 1601", fixed_zone(0), -11644473601, "<none>"},
      {"beyond the calendar", fixed_zone(0), std::numeric_limits<std::int64_t>::max(), "<none>"},
  };
  for (const auto& c : cases) {
    const auto local = local_calendar_in(c.zone, c.at);
    EXPECT_EQ(text(local), c.local) << c.what;
    if (local) {
      EXPECT_EQ(local_unix_seconds_in(c.zone, *local), c.at) << c.what << ", read back";
    }
  }
}

// The hour that the clock shows twice as summer time ends reads as its
// second pass, so that a deadline in it never comes early.
TEST(LocalTimeWindows, TheRepeatedHourReadsAsItsSecondPass) {
  const struct {
    const char* local;
    std::int64_t at;
  } cases[] = {
      {"2024-11-03 01:30:00", 1730615400},  // EST; the first pass, EDT, was 1730611800
      {"2024-11-03 00:59:59", 1730609999},
      {"2024-11-03 02:00:00", 1730617200},
  };
  for (const auto& c : cases) {
    std::tm local{};
    ASSERT_EQ(std::sscanf(c.local, "%d-%d-%d %d:%d:%d", &local.tm_year, &local.tm_mon, &local.tm_mday,
                          &local.tm_hour, &local.tm_min, &local.tm_sec),
              6);
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    EXPECT_EQ(local_unix_seconds_in(eastern(), local), c.at) << c.local;
  }
}

// The C runtime reads a TZ variable in a form of its own ("CST-8") and an
// IANA name as UTC; times shown and read back follow the system's zone
// whatever it says.
TEST(LocalTimeWindows, TheCRuntimesZoneVariableChangesNothing) {
  TIME_ZONE_INFORMATION system{};
  ASSERT_NE(::GetTimeZoneInformation(&system), TIME_ZONE_ID_INVALID);
  const std::int64_t now = unix_now();
  for (const char* crt_zone : {"CST-8", "EST5EDT", "Asia/Shanghai"}) {
    const testing::ZoneGuard zone(crt_zone);
    EXPECT_EQ(text(local_calendar(now)), text(local_calendar_in(system, now))) << crt_zone;
    EXPECT_EQ(parse_local_date_time(local_date_time(now)), now) << crt_zone << ": " << local_date_time(now);
  }
}

// The system's calendar begins in 1601.
TEST(LocalTimeWindows, BeforeTheSystemsCalendarShowsSeconds) {
  EXPECT_EQ(local_stamp(-11644473601 - 86400), "-11644560001");
}

}  // namespace
}  // namespace tallowmere

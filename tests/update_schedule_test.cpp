/*
 * Checks when the launcher looks for updates, with the random source and the clock values passed
 * in, so that nothing waits. The constructor sets the first due time, next() reports it, and each
 * call of checked() sets the following one from the moment given.
 */
#include "launcher/update_schedule.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace {

using namespace std::chrono_literals;
using tallowmere::SteadyTime;
using tallowmere::launcher::UpdateSchedule;

TEST(UpdateSchedule, FirstCheckFiveToFifteenMinutesInThenDailyWithAnHourOfSpread) {
  const SteadyTime start{100h};
  struct Case {
    const char* what;
    std::uint64_t random;
    std::chrono::seconds first;  // after start
    std::chrono::seconds period;  // after a check
  };
  // The first wait is 5 min + r mod 601 s, the period 24 h + r mod 3601 s. For r = 3600 that is
  // 3600 - 5 * 601 = 595 s on top of 5 min, and the full hour on top of 24 h.
  const Case cases[] = {
      {"the least random value", 0, 5min, 24h},
      {"the largest random value", std::numeric_limits<std::uint64_t>::max(), 5min + 156s, 24h + 2667s},
      {"the end of the first range", 600, 15min, 24h + 600s},
      {"one past it wraps round", 601, 5min, 24h + 601s},
      {"the end of the spread", 3600, 5min + 595s, 25h},
      {"one past the spread wraps round", 3601, 5min + 596s, 24h},
  };
  for (const Case& c : cases) {
    UpdateSchedule schedule(start, [&] { return c.random; });
    EXPECT_EQ(schedule.next() - start, c.first) << c.what;
    // The check comes 30 s late on purpose: the period counts from the check, not from the time it
    // was due.
    const SteadyTime checked_at = schedule.next() + 30s;
    schedule.checked(checked_at);
    EXPECT_EQ(schedule.next() - checked_at, c.period) << c.what;
  }
}

TEST(UpdateSchedule, EveryCheckMovesTheNextOneADayOnWhateverItsOutcome) {
  std::uint64_t draws = 0;
  UpdateSchedule schedule(SteadyTime{}, [&] { return draws++; });
  SteadyTime at = schedule.next();
  for (int day = 0; day < 3; ++day) {
    schedule.checked(at);
    EXPECT_GE(schedule.next() - at, 24h) << day;
    EXPECT_LE(schedule.next() - at, 25h) << day;
    at = schedule.next();
  }
  EXPECT_EQ(draws, 4u) << "one draw at the start and one per check, no retries in between";
}

TEST(UpdateSchedule, AStartNearTheClocksEndSaturates) {
  // Even the shortest first wait, 5 min, would pass the clock's end from here, so the sum must
  // stop at max() instead of overflowing.
  UpdateSchedule schedule(SteadyTime::max() - 1min, [] { return std::uint64_t{0}; });
  EXPECT_EQ(schedule.next(), SteadyTime::max());
}

}  // namespace

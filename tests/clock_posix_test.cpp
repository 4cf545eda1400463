// Local time on POSIX systems follows the TZ variable, which the tests set.
#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/scratch.hpp"

namespace tallowmere {
namespace {

class LocalTime : public ::testing::Test {
 protected:
  // emplace destroys the previous guard before it builds the next one, so the guards of successive
  // rows never overlap. The last one goes with the fixture.
  void SetUpZone(const char* zone) { zone_.emplace(zone); }

 private:
  std::optional<tallowmere::testing::ZoneGuard> zone_;
};

// POSIX zone strings count hours west of UTC, so "CST-8" is eight hours ahead and "EST5" five
// behind: 1710000005 is 16:00:05 in UTC and 11:00:05 there. The row at -1 covers times before
// 1970.
TEST_F(LocalTime, Layouts) {
  const struct {
    const char* zone;
    std::int64_t at;
    const char* date_time;
    const char* clock_time;
    const char* stamp;
  } cases[] = {
      {"CST-8", 0, "1970-01-01 08:00:00", "08:00:00", "19700101080000"},
      {"UTC0", 1704067199, "2023-12-31 23:59:59", "23:59:59", "20231231235959"},
      {"UTC0", -1, "1969-12-31 23:59:59", "23:59:59", "19691231235959"},
      {"EST5", 1710000005, "2024-03-09 11:00:05", "11:00:05", "20240309110005"},
  };
  for (const auto& c : cases) {
    SetUpZone(c.zone);
    EXPECT_EQ(local_date_time(c.at), c.date_time) << c.zone << " " << c.at;
    EXPECT_EQ(local_clock_time(c.at), c.clock_time) << c.zone << " " << c.at;
    EXPECT_EQ(local_stamp(c.at), c.stamp) << c.zone << " " << c.at;
  }
}

TEST_F(LocalTime, ParsesWhatItShows) {
  const struct {
    const char* zone;
    const char* text;
    std::optional<std::int64_t> at;
  } cases[] = {
      {"CST-8", "1970-01-01 08:00:00", 0},
      {"UTC0", "2023-12-31 23:59:59", 1704067199},
      {"EST5", "2024-03-09 11:00:05", 1710000005},
      {"UTC0", "2023-02-30 00:00:00", std::nullopt},  // no such day: not carried into March
      {"UTC0", "2023-12-31 23:59:60", std::nullopt},
      {"UTC0", "2023-12-31 23:59", std::nullopt},
      {"UTC0", "2023-12-31T23:59:59", std::nullopt},
      {"UTC0", "2023-12-31 23:59:5x", std::nullopt},
      {"UTC0", "", std::nullopt},
      // The hour repeated as summer time ends reads as its second pass (EST,
      // not EDT), so that a deadline in it never comes early; the hours
      // around it are read as they stand. (The C library's own choice
      // follows the time it read before: summer time here.)
      {"EST5EDT,M3.2.0,M11.1.0", "2026-11-01 00:59:59", 1793509199},
      {"EST5EDT,M3.2.0,M11.1.0", "2026-11-01 01:30:00", 1793514600},
      {"EST5EDT,M3.2.0,M11.1.0", "2026-11-01 02:00:00", 1793516400},
      // A clock that goes back half an hour.
      {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", "2026-04-05 01:29:59", 1775312999},
      {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", "2026-04-05 01:45:00", 1775315700},
  };
  for (const auto& c : cases) {
    SetUpZone(c.zone);
    EXPECT_EQ(parse_local_date_time(c.text), c.at) << c.zone << " " << c.text;
  }
}

}  // namespace
}  // namespace tallowmere

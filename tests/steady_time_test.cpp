/*
 * Checks that a duration becomes a whole number of milliseconds between zero and the caller's
 * limit, with a signed and an unsigned limit.
 */
#include "base/steady_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>

namespace tallowmere {
namespace {

using namespace std::chrono_literals;

TEST(WaitMilliseconds, RoundsUpAndStaysWithinTheCallsRange) {
  const struct {
    const char* what;
    Duration d;
    int want;
  } cases[] = {
      {"past", -5ms, 0},
      {"far past", Duration::min(), 0},
      {"now", 0ns, 0},
      {"a nanosecond waits a whole millisecond", 1ns, 1},
      {"whole milliseconds as they are", 250ms, 250},
      {"a part of a millisecond rounds up", 1500us, 2},
      {"at the limit", std::chrono::milliseconds(INT_MAX), INT_MAX},
      {"beyond the limit", std::chrono::milliseconds(INT_MAX) + 1ns, INT_MAX},
      {"never", Duration::max(), INT_MAX},
  };
  // Rounding goes up so that a wait can't end before its deadline: 1500us gives 2, not 1. The
  // clamp comes on top, as INT_MAX ms + 1ns would otherwise round to one more than an int holds.
  for (const auto& c : cases) EXPECT_EQ(wait_milliseconds(c.d, INT_MAX), c.want) << c.what;

  // An unsigned limit beyond int, as Windows waits take (INFINITE - 1).
  constexpr std::uint32_t longest = 0xfffffffe;
  EXPECT_EQ(wait_milliseconds(Duration::max(), longest), longest);
  EXPECT_EQ(wait_milliseconds(std::chrono::hours(24), longest), 86'400'000u);
  // A negative duration has to be caught before it turns unsigned, or it would wrap to a huge
  // wait.
  EXPECT_EQ(wait_milliseconds(-1h, longest), 0u);
}

}  // namespace
}  // namespace tallowmere

/*
 * Pins down the text form of durations in both directions, with tables of nanosecond counts as the
 * reference. Parsing is checked for accepted and refused text, formatting for the exact short
 * form. The tables lean on the limits of a signed 64-bit count, where the last representable value
 * must pass and the next one must be refused.
 */
#include "base/duration.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using std::chrono::nanoseconds;
using tallowmere::format_duration;
using tallowmere::parse_duration;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(Duration, ParsesValidText) {
  struct Case {
    const char* text;
    std::int64_t ns;
  };
  // Some rows guard the arithmetic. 9007199254740993 is 2^53 + 1, which a double cannot hold, so
  // whole numbers must stay integers. 0.830103483285477580700h is 2988.3725398277...s and ends in
  // 827ns, cut and not rounded to 828, though its fraction has more digits than 64 bits hold.
  // 0.3333333333333333333h falls a hair short of 20 minutes yet must give them exactly, so cutting
  // the exact product would miss by 1ns.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"5s", 5 * kSecond},
      {"+5s", 5 * kSecond},
      {"-5s", -5 * kSecond},
      {"90s", 90 * kSecond},
      {"1m30s", 90 * kSecond},
      {"1.5h", 90 * kMinute},
      {"5.0s", 5 * kSecond},
      {"5.6s", 5 * kSecond + 600'000'000},
      {"5.s", 5 * kSecond},
      {".5s", kSecond / 2},
      {"1.004s", kSecond + 4'000'000},
      {"100.00100s", 100 * kSecond + 1'000'000},
      {"20.7s", 20 * kSecond + 700'000'000},
      {"10ns", 10},
      {"11us", 11'000},
      {"12\u00b5s", 12'000},
      {"12\u03bcs", 12'000},
      {"13ms", 13'000'000},
      {"15m", 15 * kMinute},
      {"16h", 16 * kHour},
      {"3h30m", 3 * kHour + 30 * kMinute},
      {"10.5s4m", 4 * kMinute + 10 * kSecond + 500'000'000},
      {"-2m3.4s", -(2 * kMinute + 3 * kSecond + 400'000'000)},
      {"1h2m3s4ms5us6ns", kHour + 2 * kMinute + 3 * kSecond + 4'000'000 + 5'000 + 6},
      {"39h9m14.425s", 39 * kHour + 9 * kMinute + 14 * kSecond + 425'000'000},
      {"0.3333333333333333333h", 20 * kMinute},
      {"0.830103483285477580700h", 49 * kMinute + 48 * kSecond + 372'539'827},
      {"9007199254740993ns", (std::int64_t{1} << 53) + 1},
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"9223372036s854ms775us807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"-9223372036s854ms775us808ns", kMin},
      {"-2562047h47m16.854775808s", kMin},
  };
  for (const Case& c : cases) {
    const auto got = parse_duration(c.text);
    // Stops the test here, because the next line reads a value that a failed parse does not have.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->count(), c.ns) << c.text;
  }
}

TEST(Duration, RefusesInvalidText) {
  // The overflow rows differ in where the limit is crossed. 3000000h is 1.08e19ns, too large for a
  // signed count but not for an unsigned one. In 9223372036854ms775us808ns each term fits and only
  // the sum is one too many.
  const char* const cases[] = {
      "",                          // nothing
      "3",                         // a number other than 0 needs a unit
      "90",                        //
      "00",                        // only "0" itself is unit-less
      "1.5",                       //
      "-",                         // sign alone
      "s",                         // unit alone
      ".",                         // point without digits
      "-.",                        //
      ".s",                        //
      "+.s",                       //
      "1d",                        // unknown unit
      "1S",                        // units are case-sensitive
      "5s ",                       // trailing blank is an unknown unit
      " 5s",                       //
      "1.5.5s",                    //
      "\x85\x85",                  // not UTF-8
      "3000000h",                  // overflow in one term
      "9223372036854775808ns",     // one past the maximum
      "9223372036854775.808us",    //
      "9223372036854ms775us808ns", // overflow across terms
      "-9223372036854775809ns",    // one past the minimum
      "99999999999999999999ns",    // overflow while reading digits
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parse_duration(text).has_value()) << '"' << text << '"';
  }
}

TEST(Duration, FormatsShortForm) {
  struct Case {
    std::int64_t ns;
    const char* text;
  };
  // Below one second a single unit is used, with trailing zeros dropped: 1100ns gives 1.1µs. From
  // one second on, the lower units stay even when zero, so 90 minutes give 1h30m0s. The minimum
  // has no positive counterpart in 64 bits, so its sign cannot be removed by plain negation.
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'100, "1.1\u00b5s"},
      {1'500, "1.5\u00b5s"},
      {2'200'000, "2.2ms"},
      {kSecond, "1s"},
      {3 * kSecond + 300'000'000, "3.3s"},
      {20 * kSecond + 700'000'000, "20.7s"},
      {15 * kSecond, "15s"},
      {kMinute, "1m0s"},
      {4 * kMinute + 5 * kSecond, "4m5s"},
      {4 * kMinute + 5 * kSecond + 1'000'000, "4m5.001s"},
      {90 * kMinute, "1h30m0s"},
      {5 * kHour + 6 * kMinute + 7 * kSecond + 1'000'000, "5h6m7.001s"},
      {8 * kMinute + 1, "8m0.000000001s"},
      {-5 * kSecond, "-5s"},
      {-1, "-1ns"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_duration(nanoseconds{c.ns}), c.text) << c.ns;
  }
}

}  // namespace

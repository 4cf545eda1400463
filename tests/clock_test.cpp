/*
 * Tests periodic ticks and the waiting built on them without real delays. A Ticker only does
 * arithmetic on the times it is given: advance() marks a tick as due and take() clears it.
 * wait_tick() combines several tickers with a cancellable context, sleeps on a ManualClock that
 * the test moves by hand, and returns the index of the ticker whose tick it took, or nullopt on
 * cancellation. The real clock is used only for a wait that ends by cancellation.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/manual_clock.hpp"

namespace tallowmere {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testkit::ManualClock;

const SteadyTime kStart = SteadyTime() + std::chrono::hours(5);

// A tick is due at the exact moment of its deadline, not only after it: 14 s gives nothing, 15 s
// gives the tick.
TEST(Ticker, FirstTickOnePeriodAfterStart) {
  Ticker ticker(kStart, seconds(15));
  ticker.advance(kStart + seconds(14));
  EXPECT_FALSE(ticker.pending());
  EXPECT_EQ(ticker.next(), kStart + seconds(15));
  ticker.advance(kStart + seconds(15));
  EXPECT_TRUE(ticker.pending());
  EXPECT_EQ(ticker.next(), kStart + seconds(30));
}

TEST(Ticker, HoldsOneTickAndKeepsSchedule) {
  Ticker ticker(kStart, seconds(10));
  // Work ran from the start until 35 s: three ticks fell due, one is kept.
  ticker.advance(kStart + seconds(35));
  EXPECT_TRUE(ticker.pending());
  EXPECT_EQ(ticker.next(), kStart + seconds(40)) << "the schedule keeps its phase";
  ticker.take();
  ticker.advance(kStart + seconds(39));
  EXPECT_FALSE(ticker.pending()) << "dropped ticks are not delivered later";
  ticker.advance(kStart + seconds(40));
  EXPECT_TRUE(ticker.pending());
  // The tick of 40 s has not been taken when that of 50 s falls due, so the two merge and a single
  // take() clears them.
  ticker.advance(kStart + seconds(50));
  EXPECT_TRUE(ticker.pending());
  EXPECT_EQ(ticker.next(), kStart + seconds(60));
  ticker.take();
  EXPECT_FALSE(ticker.pending());
}

// Start plus period would overflow here, since kStart lies after the clock's epoch. The deadline
// is held at the largest time instead of wrapping into the past, where it would be due at once.
TEST(Ticker, HugePeriodNeverFalls) {
  Ticker ticker(kStart, Duration::max());
  EXPECT_EQ(ticker.next(), SteadyTime::max());
  ticker.advance(kStart + std::chrono::hours(24 * 365));
  EXPECT_FALSE(ticker.pending());
}

class WaitTick : public ::testing::Test {
 protected:
  ManualClock clock{WallTime(seconds(1'700'000'000))};
  std::pair<Context, Canceller> scope = Context::with_cancel(Context::background());
  // Refers into scope, so it has to be declared after it.
  const Context& ctx = scope.first;
};

TEST_F(WaitTick, SleepsUntilTheEarliestTick) {
  Ticker slow(clock.now(), seconds(60));
  Ticker fast(clock.now(), seconds(15));
  Ticker* tickers[] = {&slow, &fast};
  auto waiting = std::async(std::launch::async, [&] { return wait_tick(ctx, clock, tickers); });

  // Blocks until the other thread is asleep and gives its deadline. Moving the clock only after
  // that makes sure the test covers a real wake-up and not a tick that was already due.
  auto sleeper = clock.await_sleeper();
  ASSERT_TRUE(sleeper.has_value());
  EXPECT_EQ(*sleeper, fast.next());
  clock.advance_to(*sleeper);
  EXPECT_EQ(waiting.get(), std::optional<std::size_t>(1));
  EXPECT_FALSE(fast.pending()) << "the delivered tick is taken";
}

TEST_F(WaitTick, CancellationWakesTheSleeper) {
  Ticker ticker(clock.now(), seconds(15));
  Ticker* tickers[] = {&ticker};
  auto waiting = std::async(std::launch::async, [&] { return wait_tick(ctx, clock, tickers); });
  ASSERT_TRUE(clock.await_sleeper().has_value());
  scope.second();
  EXPECT_EQ(waiting.get(), std::nullopt);
}

TEST_F(WaitTick, ReadyEventsAreChosenByThePicker) {
  // A pending tick and a cancelled context are both ready: neither wins by rule.
  for (std::size_t choice : {0u, 1u}) {
    Ticker ticker(clock.now(), seconds(15));
    clock.advance(seconds(15));
    scope.second();
    Ticker* tickers[] = {&ticker};
    std::vector<std::size_t> offered;
    // Two events are offered, the tick at position 0 and the cancellation after it. The second
    // round cancels the same context again, which changes nothing.
    auto got = wait_tick(ctx, clock, tickers, [&](std::size_t n) {
      offered.push_back(n);
      return choice;
    });
    EXPECT_EQ(offered, std::vector<std::size_t>{2}) << "choice " << choice;
    if (choice == 0) {
      EXPECT_EQ(got, std::optional<std::size_t>(0)) << "the tick can be taken after cancellation";
    } else {
      EXPECT_EQ(got, std::nullopt);
      EXPECT_TRUE(ticker.pending()) << "the tick stays pending when cancellation is chosen";
    }
  }
}

// The picker takes the last event offered: of two it picks index 1, which is b, then a is the only
// one left. Nothing moves the clock during the calls, so an attempt to sleep would hang the test.
TEST_F(WaitTick, TwoTicksDueTogetherAreBothTakenWithoutSleeping) {
  Ticker a(clock.now(), seconds(15));
  Ticker b(clock.now(), seconds(15));
  Ticker* tickers[] = {&a, &b};
  clock.advance(seconds(15));
  std::vector<std::size_t> offered;
  auto second_first = [&](std::size_t n) {
    offered.push_back(n);
    return n - 1;
  };
  EXPECT_EQ(wait_tick(ctx, clock, tickers, second_first), std::optional<std::size_t>(1));
  EXPECT_EQ(wait_tick(ctx, clock, tickers, second_first), std::optional<std::size_t>(0));
  EXPECT_EQ(offered, (std::vector<std::size_t>{2, 1}));
}

// At 65 s the heartbeat has missed 16, 32, 48 and 64 s and the poll 30, 45 and 60 s, yet each
// delivers one tick.
TEST_F(WaitTick, LongWorkLeavesOneTickPerTimer) {
  Ticker heartbeat(clock.now(), seconds(16));
  Ticker commands(clock.now(), seconds(15));
  Ticker* tickers[] = {&heartbeat, &commands};
  clock.advance(seconds(15));
  ASSERT_EQ(wait_tick(ctx, clock, tickers), std::optional<std::size_t>(1));
  clock.advance(seconds(50));  // the poll's work took until 65 s

  std::vector<std::size_t> taken;
  for (int i = 0; i < 2; ++i) {
    auto got = wait_tick(ctx, clock, tickers);
    ASSERT_TRUE(got.has_value());
    taken.push_back(*got);
  }
  // Both are ready and the default picker promises no order, so only the set of indices is
  // compared.
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(heartbeat.next(), clock.now() + seconds(15)) << "heartbeat due at 80 s";
  EXPECT_EQ(commands.next(), clock.now() + seconds(10)) << "poll due at 75 s";
}

// The deadline is never reached, so only the cancellation can end the wait. It may come before or
// during the wait; the result must be true either way.
TEST(RealClock, CancellationEndsAWait) {
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  auto waiting = std::async(std::launch::async, [&ctx = ctx] {
    return real_clock().wait_until(ctx, SteadyTime::max());
  });
  cancel();
  EXPECT_TRUE(waiting.get());
}

// Past the calendar, in any zone, the seconds themselves are shown.
TEST(LocalDateTime, OutOfCalendarShowsSeconds) {
  EXPECT_EQ(local_date_time(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
}

// -1500 ms is -1.5 s and must become -2; a plain duration_cast cuts towards zero and would give
// -1.
TEST(UnixSeconds, RoundsDown) {
  EXPECT_EQ(unix_seconds(WallTime(milliseconds(1999))), 1);
  EXPECT_EQ(unix_seconds(WallTime(milliseconds(-1500))), -2);
}

}  // namespace
}  // namespace tallowmere

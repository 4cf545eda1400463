/*
 * Drives ConnectionTable through a connection's life (opened, head received, replying, request
 * done, closed) and checks which handles it closes, when, and in what order once it is over
 * capacity. The table closes through a callback, which here only records the handle. Apart from
 * the watchdog test, times are passed in as offsets from a fixed start, so deadlines pass without
 * any sleeping.
 */
#include "devservice/connection_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace ds = tallowmere::devservice;
using namespace std::chrono_literals;
using Clock = ds::ConnectionTable::Clock;

namespace {

// The first value limits a request's arrival, or the wait for the next one; the second limits a
// reply.
constexpr ds::ConnectionTable::Timeouts timeouts{10s, 5s};

// A table whose closings are recorded by handle.
struct Recorded {
  explicit Recorded(std::size_t capacity, ds::ConnectionTable::Timeouts t = timeouts)
      : table(t, capacity, [this](int handle) {
          std::lock_guard lock(mu);
          closed.push_back(handle);
        }) {}
  // Empties the list as it reads it, so each check sees only the closings since the one before.
  std::vector<int> take() {
    std::lock_guard lock(mu);
    return std::exchange(closed, {});
  }
  std::mutex mu;
  std::vector<int> closed;
  // Declared last and so destroyed first: the callback uses the mutex and the list, which must
  // outlive the table.
  ds::ConnectionTable table;
};

TEST(ConnectionTable, ClosesEachRequestAndReplyAtItsDeadline) {
  const Clock::time_point t0{};
  Recorded r(100);
  const auto waiting = r.table.opened(1, t0);
  const auto receiving = r.table.opened(2, t0);
  // Takes no time: the body shares the deadline set at opening, so handle 2 is due at 10 s
  // together with handle 1.
  r.table.head_received(receiving);
  const auto replying = r.table.opened(3, t0);
  r.table.head_received(replying);
  r.table.replying(replying, t0 + 1s);
  const auto kept_alive = r.table.opened(4, t0);
  r.table.head_received(kept_alive);
  r.table.replying(kept_alive, t0);
  r.table.request_done(kept_alive, t0 + 2s);
  (void)waiting;

  // Handle 3 began its reply at 1 s and is due at 1 + 5 = 6 s; handle 4 finished its request at 2
  // s and is due at 2 + 10 = 12 s. A deadline counts as passed at its exact time.
  const struct {
    const char* what;
    Clock::duration at;
    std::vector<int> closed;
    std::optional<Clock::duration> next;
  } steps[] = {
      {"nothing due", 5s, {}, 6s},
      {"the reply not taken in 5 s", 6s, {3}, 10s},
      {"the head, and the body after a head, not in within 10 s", 10s, {1, 2}, 12s},
      {"the next request of a kept-alive connection", 12s, {4}, std::nullopt},
  };
  for (const auto& step : steps) {
    const auto next = r.table.close_expired(t0 + step.at);
    EXPECT_EQ(r.take(), step.closed) << step.what;
    EXPECT_EQ(next, step.next ? std::optional(t0 + *step.next) : std::nullopt) << step.what;
  }
  EXPECT_EQ(r.table.open_count(), 0u);
}

TEST(ConnectionTable, AtCapacityClosesTheIdleConnectionThatWaitedLongestServedOnesFirst) {
  const Clock::time_point t0{};
  Recorded r(3);
  const auto fresh = r.table.opened(10, t0);  // never sent a request
  const auto served_early = r.table.opened(11, t0 + 1s);
  r.table.head_received(served_early);
  r.table.replying(served_early, t0 + 1s);
  r.table.request_done(served_early, t0 + 2s);
  const auto served_late = r.table.opened(12, t0 + 1s);
  r.table.head_received(served_late);
  r.table.replying(served_late, t0 + 1s);
  r.table.request_done(served_late, t0 + 3s);
  (void)fresh;
  EXPECT_EQ(r.take(), std::vector<int>{});

  r.table.opened(13, t0 + 4s);
  EXPECT_EQ(r.take(), std::vector<int>{11}) << "the kept-alive connection idle since 2 s";
  r.table.opened(14, t0 + 4s);
  EXPECT_EQ(r.take(), std::vector<int>{12}) << "the other kept-alive one";
  // Handle 10 has waited since 0 s, longer than 11 or 12, yet goes only now that no served
  // connection from before is left but the new arrivals 13 and 14.
  r.table.opened(15, t0 + 5s);
  EXPECT_EQ(r.take(), std::vector<int>{10}) << "then the one waiting longest for its first request";
  EXPECT_EQ(r.table.open_count(), 3u);
}

TEST(ConnectionTable, AtCapacityClosesTheLongestRequestWhetherItsHeadOrItsBodyIsArriving) {
  const Clock::time_point t0{};
  Recorded r(3);
  const auto body_arriving = r.table.opened(1, t0);
  r.table.head_received(body_arriving);
  r.table.opened(2, t0 + 1s);  // its head still arriving
  const auto replying = r.table.opened(3, t0);
  r.table.head_received(replying);
  r.table.replying(replying, t0);
  const struct {
    const char* what;
    int opened;
    Clock::duration at;
    std::vector<int> closed;
  } steps[] = {
      {"the body arriving since the start", 4, 2s, {1}},
      {"the head arriving since 1 s", 5, 3s, {2}},
      {"the next oldest request, never the one being answered or the new one", 6, 4s, {4}},
  };
  for (const auto& step : steps) {
    r.table.opened(step.opened, t0 + step.at);
    EXPECT_EQ(r.take(), step.closed) << step.what;
  }
  // Left are 3, still being answered, and the newcomers 5 and 6.
  EXPECT_EQ(r.table.open_count(), 3u);
}

TEST(ConnectionTable, AtCapacityLeavesConnectionsBeingAnsweredAndTheNewOneAlone) {
  const Clock::time_point t0{};
  Recorded r(1);
  const auto replying = r.table.opened(1, t0);
  r.table.head_received(replying);
  r.table.replying(replying, t0);
  r.table.opened(2, t0 + 1s);
  // With nothing it may close, the table goes over its capacity of 1 rather than refuse the new
  // connection.
  EXPECT_EQ(r.take(), std::vector<int>{});
  EXPECT_EQ(r.table.open_count(), 2u);
}

TEST(ConnectionTable, ForgetsClosedConnectionsAndIgnoresThoseBeingClosed) {
  const Clock::time_point t0{};
  Recorded r(1);
  const auto first = r.table.opened(7, t0);
  r.table.closed(first);
  const auto second = r.table.opened(7, t0 + 1s);  // the handle reused by a new connection
  EXPECT_EQ(r.take(), std::vector<int>{}) << "nothing over capacity once the first has gone";
  // The deadline is the second connection's, 1 + 10 = 11 s; the first one's 10 s went with it,
  // although both used handle 7.
  EXPECT_EQ(r.table.close_expired(t0 + 5s), std::optional(t0 + 11s));

  r.table.opened(8, t0 + 2s);
  EXPECT_EQ(r.take(), std::vector<int>{7});
  // The server may still report on the connection it is closing: that must
  // not give it a deadline again, or it would be closed twice.
  r.table.head_received(second);
  r.table.request_done(second, t0);
  // Only handle 8's deadline, 2 + 10 = 12 s, remains. Had the late reports counted, handle 7 would
  // be due by now and be closed again.
  EXPECT_EQ(r.table.close_expired(t0 + 11s), std::optional(t0 + 12s));
  EXPECT_EQ(r.take(), std::vector<int>{});
  r.table.closed(second);
  EXPECT_EQ(r.table.open_count(), 1u);
}

TEST(ConnectionTable, WatchClosesConnectionsAsTheirDeadlinesPass) {
  Recorded r(100, {200ms, 200ms});
  // Declared after the recorder, so it is stopped and joined before the table it watches is
  // destroyed.
  std::jthread watchdog([&](std::stop_token stop) { r.table.watch(stop); });
  // Opened while the watchdog waits with nothing to do: it must wake for it.
  std::this_thread::sleep_for(50ms);
  r.table.opened(1, Clock::now());
  EXPECT_TRUE(tallowmere::testing::eventually([&] { return r.table.open_count() == 0; }, 10s));
  EXPECT_EQ(r.take(), std::vector<int>{1});
}

}  // namespace

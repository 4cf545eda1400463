// When the running launcher runs the node checks, and which problems have
// lasted long enough to show: a table of events and times.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/check_rounds.hpp"

namespace tallowmere::launcher {
namespace {

using namespace std::chrono_literals;

// Each time in these tests is an offset from this fixed point and is passed in, so no test waits
// or reads a clock.
const SteadyTime kT0{std::chrono::hours(1000)};
// every is the usual gap between rounds, confirm the shorter gap after a problem seen for the
// first time, settle the wait after a network change.
const CheckTiming kTiming{.every = 30min, .confirm = 2min, .settle = 15s};

// Only the id and the verdict matter to the rounds tested here; summary and fix are fillers.
Check check(std::string id, Verdict verdict) { return {.id = std::move(id), .verdict = verdict, .summary = "s", .fix = ""}; }

// Keeps the order of the checks, so a comparison with the result tests the order too.
std::vector<std::string> ids(const std::vector<Check>& checks) {
  std::vector<std::string> out;
  for (const Check& c : checks) out.push_back(c.id);
  return out;
}

TEST(LauncherCheckRounds, ARoundAtStartThenEveryPeriodNeverTwoAtOnce) {
  CheckRounds rounds(kT0, kTiming);
  EXPECT_EQ(rounds.next_round(), kT0);
  EXPECT_FALSE(rounds.start(kT0 - 1s)) << "not before it is due";
  ASSERT_TRUE(rounds.start(kT0));
  EXPECT_EQ(rounds.next_round(), std::nullopt) << "none is due while one runs";
  EXPECT_FALSE(rounds.start(kT0 + 1h)) << "never two at once";
  EXPECT_TRUE(rounds.finished(kT0 + 3s, {check("sleep", Verdict::ok), check("wsl", Verdict::unknown)}).empty());
  // The period counts from the end of a round, not its start, and the unknown verdict does not
  // shorten it to the 2 min of confirm.
  EXPECT_EQ(rounds.next_round(), kT0 + 3s + 30min);
  EXPECT_FALSE(rounds.start(kT0 + 29min));
  EXPECT_TRUE(rounds.start(kT0 + 3s + 30min));
}

// The rows share one CheckRounds and each builds on the rounds before it, so their order matters.
// The gap is 2 min whenever some problem is new, even beside one that already shows, and 30 min
// otherwise.
TEST(LauncherCheckRounds, AProblemShowsOnceTwoRoundsInARowSawIt) {
  CheckRounds rounds(kT0, kTiming);
  SteadyTime now = kT0;
  const struct {
    const char* what;
    std::vector<Check> checks;
    std::vector<std::string> lasting;
    Duration next;  // when the round after comes
  } cases[] = {
      {"a problem seen once: looked at again soon", {check("ports_bound", Verdict::problem)}, {}, 2min},
      {"seen twice: it shows", {check("ports_bound", Verdict::problem)}, {"ports_bound"}, 30min},
      {"another beside it: the first stays, the second waits",
       {check("ports_bound", Verdict::problem), check("sleep", Verdict::problem)}, {"ports_bound"}, 2min},
      {"both seen twice", {check("ports_bound", Verdict::problem), check("sleep", Verdict::problem)},
       {"ports_bound", "sleep"}, 30min},
      {"one goes: it clears at once", {check("ports_bound", Verdict::ok), check("sleep", Verdict::problem)},
       {"sleep"}, 30min},
      {"an unknown is no problem", {check("sleep", Verdict::unknown)}, {}, 30min},
      {"back after a gap: waits again", {check("sleep", Verdict::problem)}, {}, 2min},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(rounds.start(now)) << c.what;
    // The round ends at the instant it started, so the next one is due at exactly now + next.
    const std::vector<std::string> lasting = ids(rounds.finished(now, c.checks));
    EXPECT_EQ(lasting, c.lasting) << c.what;
    EXPECT_EQ(rounds.next_round(), now + c.next) << c.what;
    // Steps to the very moment the next round is due; the start at the top of the loop fails if a
    // row's gap is too short.
    now += c.next;
  }
}

TEST(LauncherCheckRounds, AChangeOfNetworkBringsARoundOnceItSettles) {
  CheckRounds rounds(kT0, kTiming);
  ASSERT_TRUE(rounds.start(kT0));
  // A change while the round runs: another round once it has settled.
  rounds.network_changed(kT0 + 1s);
  EXPECT_TRUE(rounds.finished(kT0 + 2s, {}).empty());
  // The change at 1 s plus 15 s of settling gives 16 s, well before the 30 min period would end.
  EXPECT_EQ(rounds.next_round(), kT0 + 16s);
  ASSERT_TRUE(rounds.start(kT0 + 16s));
  EXPECT_TRUE(rounds.finished(kT0 + 17s, {}).empty());
  // The round at 16 s used up the change, so the usual period applies again.
  EXPECT_EQ(rounds.next_round(), kT0 + 17s + 30min);
  // A burst of changes: one round, after the last of them has settled.
  rounds.network_changed(kT0 + 10min);
  rounds.network_changed(kT0 + 10min + 5s);
  rounds.network_changed(kT0 + 10min + 9s);
  // Each change restarts the wait: the last came at 9 s, and 9 + 15 = 24 s past the ten minutes.
  EXPECT_EQ(rounds.next_round(), kT0 + 10min + 24s);
  EXPECT_FALSE(rounds.start(kT0 + 10min + 23s));
  ASSERT_TRUE(rounds.start(kT0 + 10min + 24s));
  EXPECT_TRUE(rounds.finished(kT0 + 10min + 25s, {}).empty());
  EXPECT_EQ(rounds.next_round(), kT0 + 10min + 25s + 30min) << "the change was looked at";
}

TEST(LauncherCheckRounds, AShortPeriodConfirmsWithinIt) {
  CheckRounds rounds(kT0, {.every = 5s, .confirm = 2min, .settle = 15s});
  ASSERT_TRUE(rounds.start(kT0));
  EXPECT_TRUE(rounds.finished(kT0, {check("ports_bound", Verdict::problem)}).empty());
  // The earlier of confirm and period wins: 5 s here, not 2 min.
  EXPECT_EQ(rounds.next_round(), kT0 + 5s);
}

}  // namespace
}  // namespace tallowmere::launcher

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/signals.hpp"

namespace {

using tallowmere::Context;
using tallowmere::StopSignals;

// Runs in a child process (death-test style) so the signals stay there.
[[noreturn]] void check_signal_handling(int first, int second) {
  tallowmere::block_stop_signals();
  StopSignals signals(Context::background());
  if (signals.context().done()) {
    std::fprintf(stderr, "cancelled before any signal\n");
    std::exit(1);
  }
  ::kill(::getpid(), first);
  // A bound, not a measurement: the wait ends as soon as the watcher acts.
  if (!signals.context().wait_for(std::chrono::seconds(20))) {
    std::fprintf(stderr, "signal %d did not cancel\n", first);
    std::exit(1);
  }
  // A second signal must neither end the process nor do anything else.
  ::kill(::getpid(), second);
  signals.stop();
  signals.stop();
  std::fprintf(stderr, "stopped cleanly\n");
  std::exit(0);
}

TEST(StopSignalsDeathTest, FirstSignalCancelsLaterOnesDoNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check_signal_handling(SIGINT, SIGINT), ::testing::ExitedWithCode(0), "stopped cleanly");
  EXPECT_EXIT(check_signal_handling(SIGTERM, SIGINT), ::testing::ExitedWithCode(0), "stopped cleanly");
}

[[noreturn]] void check_stop_without_signal() {
  tallowmere::block_stop_signals();
  StopSignals signals(Context::background());
  signals.stop();
  if (signals.context().done()) {
    std::fprintf(stderr, "stop cancelled the context\n");
    std::exit(1);
  }
  std::fprintf(stderr, "stopped cleanly\n");
  std::exit(0);
}

TEST(StopSignalsDeathTest, StopWithoutSignalLeavesContextRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check_stop_without_signal(), ::testing::ExitedWithCode(0), "stopped cleanly");
}

}  // namespace

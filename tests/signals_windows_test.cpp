#include <gtest/gtest.h>

#include <chrono>

#include <windows.h>

#include "base/signals.hpp"

namespace {

using tallowmere::Context;
using tallowmere::StopSignals;

// Ctrl+C to every process on this console, this one included. Without a
// console (Wine run from a pipe has none) there is nothing to send through.
bool send_ctrl_c() { return ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0; }

TEST(StopSignals, CtrlCCancelsAndLaterOnesWaitForTheNextWatcher) {
  tallowmere::block_stop_signals();
  StopSignals first(Context::background());
  ASSERT_FALSE(first.context().done());
  if (!send_ctrl_c()) GTEST_SKIP() << "no console to raise Ctrl+C on (Wine without a console); the end-to-end tests send it";
  // A bound, not a measurement: the wait ends as soon as the handler acts.
  ASSERT_TRUE(first.context().wait_for(std::chrono::seconds(20)));

  // After stop(), Ctrl+C must not end the process; the next watcher gets it,
  // whether it comes before that watcher starts or after.
  first.stop();
  ASSERT_TRUE(send_ctrl_c());
  StopSignals second(Context::background());
  EXPECT_TRUE(second.context().wait_for(std::chrono::seconds(20)));
}

TEST(StopSignals, StopWithoutAnEventLeavesTheContextRunning) {
  StopSignals signals(Context::background());
  signals.stop();
  signals.stop();
  EXPECT_FALSE(signals.context().done());
}

}  // namespace

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <windows.h>

#include "base/handle_windows.hpp"
#include "base/signals.hpp"
#include "support/scratch.hpp"

namespace {

using tallowmere::Context;
using tallowmere::StopSignals;
using tallowmere::UniqueHandle;
using tallowmere::testing::EnvGuard;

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

// The stop event a parent names in the environment stops the watcher like
// Ctrl+C, whether it is set before the watcher starts or while it runs, and
// not once the watcher has stopped.
TEST(StopSignals, TheNamedStopEventInterrupts) {
  enum class Set { before_start, while_watching, after_stop, never };
  struct Case {
    const char* what;
    Set set;
    bool stops;
  };
  const Case cases[] = {
      {"set while watching", Set::while_watching, true},
      {"set before the watcher starts", Set::before_start, true},
      {"set after stop()", Set::after_stop, false},
      {"named but never set", Set::never, false},
  };
  int serial = 0;
  for (const Case& c : cases) {
    const std::string name = "Local\\TallowmereStopTest-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(serial++);
    const UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, tallowmere::to_wide(name).c_str()));
    ASSERT_TRUE(event) << c.what;
    const EnvGuard variable(tallowmere::kStopEventVariable, name);
    if (c.set == Set::before_start) ::SetEvent(event.get());
    StopSignals signals(Context::background());
    if (c.set == Set::while_watching) ::SetEvent(event.get());
    if (c.set == Set::after_stop) {
      signals.stop();
      ::SetEvent(event.get());
    }
    if (c.stops) {
      // A bound, not a measurement: the wait ends as soon as the callback acts.
      EXPECT_TRUE(signals.context().wait_for(std::chrono::seconds(20))) << c.what;
    } else {
      EXPECT_FALSE(signals.context().wait_for(std::chrono::milliseconds(300))) << c.what;
    }
  }
}

// The hidden window through which a session's end and a polite close come
// (a console program without a parent's stop event) exists once a watcher
// is built: a logoff right after start-up is heard, not lost.
TEST(StopSignals, TheSessionWindowListensOnceAWatcherIsBuilt) {
  StopSignals signals(Context::background());
  HWND window = nullptr;
  while ((window = ::FindWindowExW(nullptr, window, L"TallowmereAgentSession", nullptr)) != nullptr) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == ::GetCurrentProcessId()) break;
  }
  ASSERT_NE(window, nullptr) << "no session window of this process yet";
  ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
  // A bound, not a measurement: the wait ends as soon as the window acts.
  EXPECT_TRUE(signals.context().wait_for(std::chrono::seconds(20)));
}

TEST(StopSignals, AVariableNamingNoEventIsIgnored) {
  const EnvGuard variable(tallowmere::kStopEventVariable, "Local\\TallowmereStopTest-none");
  StopSignals signals(Context::background());
  EXPECT_FALSE(signals.context().wait_for(std::chrono::milliseconds(300)));
}

}  // namespace

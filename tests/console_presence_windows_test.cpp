#include "agent/console_presence.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <thread>

#include "agent/console_presence_windows.hpp"
#include "base/handle_windows.hpp"
#include "base/signals.hpp"
#include "support/scratch.hpp"

namespace {

using tallowmere::UniqueHandle;
using tallowmere::agent::ConsolePresence;
using tallowmere::testing::EnvGuard;

// Whether another thread (as the launcher would) finds the console agent's
// mutex held; it takes and gives back a free one.
bool held_elsewhere() {
  bool held = false;
  std::thread([&held] {
    const UniqueHandle mutex(
        ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, tallowmere::agent::kConsoleAgentMutex));
    if (!mutex) return;  // nobody has it open: free
    const DWORD taken = ::WaitForSingleObject(mutex.get(), 0);
    held = taken == WAIT_TIMEOUT;
    if (!held) ::ReleaseMutex(mutex.get());
  }).join();
  return held;
}

TEST(ConsolePresence, AConsoleAgentHoldsTheMutexAndTellsTheLauncher) {
  struct Case {
    const char* what;
    std::optional<std::string> stop_event;  // set by the launcher for its own agent
    bool announces;
  };
  const Case cases[] = {
      {"an agent started at a console", std::nullopt, true},
      {"the launcher's own agent", "Local\\TallowmereStopTest-presence", false},
  };
  const UniqueHandle started(::CreateEventW(nullptr, FALSE, FALSE, tallowmere::agent::kConsoleAgentStarted));
  ASSERT_TRUE(started);
  for (const Case& c : cases) {
    const EnvGuard variable(tallowmere::kStopEventVariable, c.stop_event);
    ::ResetEvent(started.get());
    {
      const ConsolePresence presence = ConsolePresence::announce();
      EXPECT_EQ(held_elsewhere(), c.announces) << c.what;
      EXPECT_EQ(::WaitForSingleObject(started.get(), 0) == WAIT_OBJECT_0, c.announces) << c.what;
    }
    EXPECT_FALSE(held_elsewhere()) << c.what << ": released at the end";
  }
}

}  // namespace

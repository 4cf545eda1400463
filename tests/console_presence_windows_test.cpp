#include "agent/console_presence.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>

#include "agent/console_presence_windows.hpp"
#include "base/handle_windows.hpp"
#include "base/signals.hpp"
#include "support/scratch.hpp"

namespace {

using namespace std::chrono_literals;
using tallowmere::Context;
using tallowmere::UniqueHandle;
using tallowmere::agent::ConsolePresence;
using tallowmere::agent::kBackgroundAgentMutex;
using tallowmere::agent::kConsoleAgentMutex;
using tallowmere::agent::kConsoleAgentStarted;
using tallowmere::testing::EnvGuard;

// Whether another thread (as the launcher would) finds the console agent's
// mutex held; it takes and gives back a free one.
bool held_elsewhere() {
  bool held = false;
  std::thread([&held] {
    const UniqueHandle mutex(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kConsoleAgentMutex));
    if (!mutex) return;  // nobody has it open: free
    const DWORD taken = ::WaitForSingleObject(mutex.get(), 0);
    held = taken == WAIT_TIMEOUT;
    if (!held) ::ReleaseMutex(mutex.get());
  }).join();
  return held;
}

// The launcher's side on a thread of its own: holds the named mutex while
// `meanwhile` runs, then lets go and notes that it has.
class LauncherHolding {
 public:
  LauncherHolding(const wchar_t* name, std::function<void()> meanwhile) {
    std::latch holding(1);
    thread_ = std::thread([&holding, name, meanwhile = std::move(meanwhile), this] {
      // Taken by a wait: creation would not own a name that exists already.
      const UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, name));
      ::WaitForSingleObject(mutex.get(), INFINITE);
      holding.count_down();
      meanwhile();
      let_go_ = true;
      ::ReleaseMutex(mutex.get());
    });
    holding.wait();
  }
  ~LauncherHolding() { thread_.join(); }
  LauncherHolding(const LauncherHolding&) = delete;
  LauncherHolding& operator=(const LauncherHolding&) = delete;

  bool let_go() const { return let_go_; }

 private:
  std::atomic<bool> let_go_ = false;
  std::thread thread_;
};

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
  const UniqueHandle started(::CreateEventW(nullptr, FALSE, FALSE, kConsoleAgentStarted));
  ASSERT_TRUE(started);
  for (const Case& c : cases) {
    const EnvGuard variable(tallowmere::kStopEventVariable, c.stop_event);
    ::ResetEvent(started.get());
    {
      const ConsolePresence presence = ConsolePresence::announce(Context::background());
      EXPECT_EQ(held_elsewhere(), c.announces) << c.what;
      EXPECT_EQ(::WaitForSingleObject(started.get(), 0) == WAIT_OBJECT_0, c.announces) << c.what;
    }
    EXPECT_FALSE(held_elsewhere()) << c.what << ": released at the end";
  }
}

// The launcher takes the console agent's mutex for a moment to see whether
// one runs; an agent starting in that moment still gets it.
TEST(ConsolePresence, TheLaunchersLookDoesNotCostTheMutex) {
  const EnvGuard variable(tallowmere::kStopEventVariable, std::nullopt);
  std::optional<LauncherHolding> look;
  look.emplace(kConsoleAgentMutex, [] { std::this_thread::sleep_for(300ms); });
  const ConsolePresence presence = ConsolePresence::announce(Context::background());
  look.reset();
  EXPECT_TRUE(held_elsewhere()) << "the console agent holds the mutex after the launcher's look";
}

// While the launcher's agent runs, the launcher holds its mutex; woken by
// the event, it finds the console agent's mutex held, stops its agent and
// lets go. Only then does the console agent go on.
TEST(ConsolePresence, GoesOnOnlyOnceTheLaunchersAgentHasStopped) {
  const EnvGuard variable(tallowmere::kStopEventVariable, std::nullopt);
  const UniqueHandle started(::CreateEventW(nullptr, FALSE, FALSE, kConsoleAgentStarted));
  ASSERT_TRUE(started);
  ::ResetEvent(started.get());
  bool woken = false;
  bool console_agent_seen = false;
  std::optional<LauncherHolding> agent_runs;
  agent_runs.emplace(kBackgroundAgentMutex, [&] {
    woken = ::WaitForSingleObject(started.get(), 30000) == WAIT_OBJECT_0;
    console_agent_seen = held_elsewhere();
  });
  const ConsolePresence presence = ConsolePresence::announce(Context::background());
  EXPECT_TRUE(agent_runs->let_go()) << "the console agent went on while the launcher's agent ran";
  agent_runs.reset();
  EXPECT_TRUE(woken) << "the launcher was not woken";
  EXPECT_TRUE(console_agent_seen) << "woken before the console agent held its mutex";
}

}  // namespace

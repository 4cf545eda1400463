#include "agent/console_presence.hpp"

#include <utility>

#include "agent/console_presence_windows.hpp"
#include "base/handle_windows.hpp"
#include "base/signals.hpp"

namespace tallowmere::agent {

struct ConsolePresence::State {
  UniqueHandle mutex;
  bool owned = false;
  ~State() {
    // The thread that took it (main's) releases it; the system does so at
    // the latest when that thread ends.
    if (owned) ::ReleaseMutex(mutex.get());
  }
};

ConsolePresence ConsolePresence::announce() {
  // The launcher's own agent has a stop event and must not pause itself.
  if (wide_environment_variable(kStopEventVariable)) return ConsolePresence(nullptr);
  auto state = std::make_unique<State>();
  // Not taken at creation: a name that exists already (the launcher holds it
  // open) would not be owned then.
  state->mutex.reset(::CreateMutexW(nullptr, FALSE, kConsoleAgentMutex));
  if (!state->mutex) return ConsolePresence(nullptr);
  const DWORD taken = ::WaitForSingleObject(state->mutex.get(), 0);
  state->owned = taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED;
  // Another console agent holding it already keeps the launcher paused.
  const UniqueHandle started(::CreateEventW(nullptr, FALSE, FALSE, kConsoleAgentStarted));
  if (started) ::SetEvent(started.get());
  return ConsolePresence(std::move(state));
}

ConsolePresence::ConsolePresence(std::unique_ptr<State> state) : state_(std::move(state)) {}
ConsolePresence::ConsolePresence(ConsolePresence&&) noexcept = default;
ConsolePresence& ConsolePresence::operator=(ConsolePresence&&) noexcept = default;
ConsolePresence::~ConsolePresence() = default;

}  // namespace tallowmere::agent

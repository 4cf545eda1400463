#include "agent/console_presence.hpp"

#include <memory>
#include <utility>

#include "agent/console_presence_windows.hpp"
#include "base/handle_windows.hpp"
#include "base/signals.hpp"

namespace tallowmere::agent {

namespace {

// The launcher holds the console agent's mutex only for a look at it; a
// wait this long outlasts that. Another console agent holds it for its
// whole run: this one then goes on without it, the launcher being paused.
constexpr DWORD kConsoleMutexWaitMs = 2000;
// The launcher ends its agent within 5 s of the signal; one that has not
// done so long after is stuck, and waiting on would only keep us from running.
constexpr DWORD kBackgroundStopWaitMs = 15000;

bool taken(DWORD woke) { return woke == WAIT_OBJECT_0 || woke == WAIT_ABANDONED; }

/// Until no agent of the launcher runs (its mutex is free, or abandoned by a
/// launcher that died and took its agent with it), `ctx` ends or the bound
/// passes.
void wait_for_background_agent(const Context& ctx) {
  const UniqueHandle background(::CreateMutexW(nullptr, FALSE, kBackgroundAgentMutex));
  if (!background) return;
  // Shared with the cancel callback, which may still run after we return.
  const auto cancelled = std::make_shared<UniqueHandle>(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!*cancelled) return;
  const CancelRegistration registration = ctx.on_cancel([cancelled] { ::SetEvent(cancelled->get()); });
  const HANDLE handles[] = {background.get(), cancelled->get()};
  const DWORD woke = ::WaitForMultipleObjects(2, handles, FALSE, kBackgroundStopWaitMs);
  if (taken(woke)) ::ReleaseMutex(background.get());
}

}  // namespace

struct ConsolePresence::State {
  UniqueHandle mutex;
  bool owned = false;
  ~State() {
    // The thread that took it (main's) releases it; the system does so at
    // the latest when that thread ends.
    if (owned) ::ReleaseMutex(mutex.get());
  }
};

ConsolePresence ConsolePresence::announce(const Context& ctx) {
  // The launcher's own agent has a stop event and must not pause itself.
  if (wide_environment_variable(kStopEventVariable)) return ConsolePresence(nullptr);
  auto state = std::make_unique<State>();
  // Not taken at creation: a name that exists already (the launcher holds it
  // open) would not be owned then.
  state->mutex.reset(::CreateMutexW(nullptr, FALSE, kConsoleAgentMutex));
  if (!state->mutex) return ConsolePresence(nullptr);
  state->owned = taken(::WaitForSingleObject(state->mutex.get(), kConsoleMutexWaitMs));
  // Only once the mutex is ours: the launcher, woken, asks the mutex.
  const UniqueHandle started(::CreateEventW(nullptr, FALSE, FALSE, kConsoleAgentStarted));
  if (started) ::SetEvent(started.get());
  wait_for_background_agent(ctx);
  return ConsolePresence(std::move(state));
}

ConsolePresence::ConsolePresence(std::unique_ptr<State> state) : state_(std::move(state)) {}
ConsolePresence::ConsolePresence(ConsolePresence&&) noexcept = default;
ConsolePresence& ConsolePresence::operator=(ConsolePresence&&) noexcept = default;
ConsolePresence::~ConsolePresence() = default;

}  // namespace tallowmere::agent

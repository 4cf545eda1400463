// A console agent tells the background launcher of the same user session
// that it runs, so that the two never work on one agent.json at once: the
// launcher stops its own agent and waits until the console agent has ended,
// and the console agent goes on only once the launcher's agent has stopped.
//
//   const ConsolePresence presence = ConsolePresence::announce(ctx);  // for the whole run
#pragma once

#include <memory>

#include "base/context.hpp"

namespace tallowmere::agent {

class ConsolePresence {
 public:
  /// On Windows, for an agent that the launcher did not start (no stop
  /// event named in its environment): takes the session's console-agent
  /// mutex (waiting a moment for it, as the launcher holds it briefly to
  /// look), signals the launcher, then waits until the launcher's agent has
  /// stopped, `ctx` ends or a bound far past the launcher's own stop limit
  /// passes. The mutex is held until this is destroyed (or the process
  /// ends). Elsewhere it does nothing, as do failures: they only cost the
  /// pause.
  static ConsolePresence announce(const Context& ctx);

  ConsolePresence(ConsolePresence&&) noexcept;
  ConsolePresence& operator=(ConsolePresence&&) noexcept;
  ~ConsolePresence();

 private:
  struct State;
  explicit ConsolePresence(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tallowmere::agent

// A console agent tells the background launcher of the same user session
// that it runs, so that the two never work on one agent.json at once: the
// launcher stops its own agent and waits until the console agent has ended.
//
//   const ConsolePresence presence = ConsolePresence::announce();  // for the whole run
#pragma once

#include <memory>

namespace tallowmere::agent {

class ConsolePresence {
 public:
  /// On Windows, for an agent that the launcher did not start (no stop
  /// event named in its environment): takes the session's console-agent
  /// mutex and then signals the launcher. The mutex is held until this is
  /// destroyed (or the process ends). Elsewhere it does nothing, as do
  /// failures: they only cost the pause.
  static ConsolePresence announce();

  ConsolePresence(ConsolePresence&&) noexcept;
  ConsolePresence& operator=(ConsolePresence&&) noexcept;
  ~ConsolePresence();

 private:
  struct State;
  explicit ConsolePresence(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tallowmere::agent

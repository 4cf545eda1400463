/*
 * Without a launcher to pause, announcing returns at once with a null state and holds nothing.
 */
#include "agent/console_presence.hpp"

namespace tallowmere::agent {

// No background launcher exists here.
struct ConsolePresence::State {};

ConsolePresence ConsolePresence::announce(const Context&) { return ConsolePresence(nullptr); }

ConsolePresence::ConsolePresence(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, because unique_ptr must be able to delete it.
ConsolePresence::ConsolePresence(ConsolePresence&&) noexcept = default;
ConsolePresence& ConsolePresence::operator=(ConsolePresence&&) noexcept = default;
ConsolePresence::~ConsolePresence() = default;

}  // namespace tallowmere::agent

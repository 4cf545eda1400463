// The named objects through which a console agent and the background
// launcher of one user session find each other (Local\: per session).
#pragma once

namespace tallowmere::agent {

/// Held by a console agent for its whole run: whether one runs is read from
/// this mutex alone.
inline constexpr wchar_t kConsoleAgentMutex[] = L"Local\\TallowmereAgent.Console";
/// An auto-reset event a console agent sets once it holds the mutex. It only
/// wakes the launcher, which then asks the mutex.
inline constexpr wchar_t kConsoleAgentStarted[] = L"Local\\TallowmereAgent.ConsoleStarted";
/// Held by the launcher from its look at the console agent's mutex until the
/// agent it then started has ended: a console agent waits for it before it
/// does anything with agent.json.
inline constexpr wchar_t kBackgroundAgentMutex[] = L"Local\\TallowmereAgent.Background";

}  // namespace tallowmere::agent

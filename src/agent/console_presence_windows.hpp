// The named objects through which a console agent and the background
// launcher of one user session find each other (Local\: per session).
#pragma once

namespace tallowmere::agent {

/// Held by a console agent for its whole run.
inline constexpr wchar_t kConsoleAgentMutex[] = L"Local\\TallowmereAgent.Console";
/// An auto-reset event a console agent sets once it holds the mutex.
inline constexpr wchar_t kConsoleAgentStarted[] = L"Local\\TallowmereAgent.ConsoleStarted";

}  // namespace tallowmere::agent

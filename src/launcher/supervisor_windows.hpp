// The background launcher's work on Windows: keeps tallowmere-agent.exe
// running in the user's session, its output in the rotating log, paused
// while a console agent runs, stopped cleanly when the session ends or the
// launcher is asked to close (WM_CLOSE).
#pragma once

#include <string>

#include "launcher/rotating_log.hpp"
#include "launcher/settings.hpp"

namespace tallowmere::launcher {

/// The launcher's name, for the single-instance mutex of the session.
inline constexpr wchar_t kLauncherMutex[] = L"Local\\TallowmereAgent.Launcher";

/// Where the launcher keeps what other programs of the user read.
struct LauncherFiles {
  std::string status;  // status.json
  std::string config;  // the agent's agent.json, for diagnostics reports
};

/// Runs `agent` -claim=false until the launcher is closed or the session
/// ends; returns the launcher's exit status. Writes its own lines to `log`,
/// its state to `files.status`, and shows it with an icon unless
/// `settings.tray` is off.
int supervise(const std::string& agent, const Settings& settings, RotatingLog& log, const LauncherFiles& files);

}  // namespace tallowmere::launcher

// The background launcher's work on Windows: keeps tallowmere-agent.exe
// running in the user's session, its output in the rotating log, paused
// while a console agent runs, stopped cleanly when the session ends or the
// launcher is asked to close (WM_CLOSE). The decisions are Supervision's
// (supervision.hpp); this carries them out.
//
// Two threads: supervision (the agent's pipe and exit, the console agent's
// objects, agent.json, the log and status.json) waits on nothing but those;
// the window's thread runs the icon, its menu, the claim window and any
// message box, and only posts to supervision. A menu held open or a modal
// box cannot keep the agent's output unread or its exit unseen.
#pragma once

#include <windows.h>

#include <span>
#include <string>

#include "base/error.hpp"
#include "base/handle_windows.hpp"
#include "launcher/rotating_log.hpp"
#include "launcher/settings.hpp"
#include "launcher/tray_updates.hpp"

namespace tallowmere::launcher {

/// The launcher's name, for the single-instance mutex of the session.
inline constexpr wchar_t kLauncherMutex[] = L"Local\\TallowmereAgent.Launcher";
/// The class of the launcher's hidden window, which other programs of the
/// session find to send it requests.
inline constexpr wchar_t kLauncherWindowClass[] = L"TallowmereAgentLauncher";
/// Posted to that window by `tallowmere-agentw --check-claim` or
/// `--new-claim-code`: wparam is a RemoteRequest, lparam the asking
/// process's ID, whose answer event (answer_event_name()) is set once the
/// outcome is in status.json.
inline constexpr UINT kRemoteRequest = WM_APP + 3;
enum RemoteRequest : WPARAM { check_claim_request = 1, new_claim_code_request = 2 };
std::wstring answer_event_name(DWORD process_id);

/// Where the launcher keeps what other programs of the user read.
struct LauncherFiles {
  std::string status;   // status.json
  std::string claimed;  // claimed.json, beside it
  std::string config;   // the agent's agent.json
};

/// Starts `program` with `args`, apart from us (no job, the null device as
/// its standard streams) and unelevated as we are; its process.
Result<UniqueHandle> start_program(const std::string& program, std::span<const std::string> args);
/// start_program() of this program.
Result<UniqueHandle> start_own_program(std::span<const std::string> args);

/// Runs `agent` until the launcher is closed or the session ends; returns
/// the launcher's exit status. Writes its own lines to `log`, its state to
/// `files.status`, and shows it with an icon unless `settings.tray` is off.
/// `machine_server`: the server the machine's settings name, for an
/// agent.json that names none. With `check_update` (a build with updates)
/// the icon checks for them on a schedule and when asked, and offers to
/// install a newer version.
int supervise(const std::string& agent, const Settings& settings, RotatingLog& log, const LauncherFiles& files,
              const std::string& machine_server, const UpdateChecker& check_update);

}  // namespace tallowmere::launcher

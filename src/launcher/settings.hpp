// The launcher's command line, and the settings that tests shorten through
// the environment (no user needs them as flags).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/flags.hpp"
#include "base/system.hpp"
#include "launcher/rotating_log.hpp"

namespace tallowmere::launcher {

/// For tests: the rotation size of agent.log in bytes (a positive integer).
inline constexpr char kLogLimitVariable[] = "TALLOWMERE_LAUNCHER_LOG_LIMIT";
/// For tests: the first wait before a restart (a positive duration, "2s").
inline constexpr char kBackoffVariable[] = "TALLOWMERE_LAUNCHER_BACKOFF";
/// For tests: the agent's heartbeat interval (a duration of at least 15s),
/// handed to it as -interval; the status counts the service unreachable
/// after two of them without a heartbeat.
inline constexpr char kIntervalVariable[] = "TALLOWMERE_LAUNCHER_INTERVAL";
/// For tests: how often the node checks run (a positive duration; 30 min).
inline constexpr char kChecksVariable[] = "TALLOWMERE_LAUNCHER_CHECKS";

/// The agent's own default heartbeat interval.
inline constexpr Duration kAgentInterval = std::chrono::seconds(60);

/// What this run of the launcher does.
enum class Mode {
  supervise,    // keep the agent running (the default)
  status,       // print the running launcher's state and exit
  diagnostics,  // write a diagnostics report and exit
  /// Ask the running launcher to register once and print what it learned:
  check_claim,     // whether the PC is claimed now
  new_claim_code,  // a new claim code
  checks,          // run the node checks, print them and exit
  check_update,    // say whether a newer version is offered and exit
  update,          // download, check and install a newer version, then exit
};

/// The longest a request to the running launcher waits for its outcome.
inline constexpr std::chrono::seconds kRequestWait{60};

/// Exit statuses of --check-claim and --new-claim-code.
inline constexpr int kExitClaimed = 0;
inline constexpr int kExitNotClaimed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoLauncher = 3;

struct Settings {
  Mode mode = Mode::supervise;
  std::string log_dir;
  LogRotation rotation;
  Duration first_backoff = std::chrono::seconds(10);
  /// Nothing unless the test variable sets it: the agent keeps its default.
  std::optional<Duration> interval;
  /// How often the running launcher runs the node checks.
  Duration checks_every = std::chrono::minutes(30);
  /// No notification-area icon (--no-tray).
  bool tray = true;
  /// --status --json, --checks --json: as JSON.
  bool json = false;
  /// --diagnostics [FILE]: where the report goes; empty for the default.
  std::string diagnostics_file;
  /// --update --launcher PATH: the launcher to start again after a failed
  /// installation; empty for this program.
  std::string launcher;
};

struct CommandLine {
  flags::Outcome outcome = flags::Outcome::parsed;
  std::string diagnostics;  // to show when not parsed: exit status 0 for help, else 2
  Settings settings;
};

/// Reads the arguments after the program name (`program` heads the usage
/// text), then the test variables through `env`. Arguments that are not
/// flags, and test variables that do not parse, fail.
CommandLine parse_command_line(std::string_view program, const std::vector<std::string>& args,
                               std::string default_log_dir, const sys::EnvironmentLookup& env);

}  // namespace tallowmere::launcher

// Start-up of the agent program: the command line, the default device name
// and the configuration as the agent runs with it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config.hpp"
#include "base/error.hpp"
#include "base/file_lock.hpp"
#include "base/flags.hpp"

namespace tallowmere::agent {

/// What the command line asked for.
struct Options {
  std::string server;
  bool server_given = false;  // -server occurred, whatever its value
  std::string config_path;    // used as typed
  std::string name;
  std::chrono::nanoseconds interval{};
  bool mock = false;
  bool once = false;
  bool claim = true;
  bool version = false;
};

struct CommandLine {
  flags::Outcome outcome = flags::Outcome::parsed;
  std::string diagnostics;  // for standard error when not parsed
  Options options;
};

/// Reads the arguments after the program name; `program` (argument zero)
/// heads the usage text.
CommandLine parse_command_line(std::string_view program, const std::vector<std::string>& args,
                               std::string default_server, std::string default_config);

/// The default device name: the host name, trimmed and cut to 40 code
/// points, or "Windows Pi Node" when there is none.
std::string default_device_name();
/// default_device_name() over the system's answer.
std::string device_name_from_host(const Result<std::string>& host);

/// The heartbeat interval the agent runs with: at least 15 s.
std::chrono::nanoseconds effective_interval(std::chrono::nanoseconds requested);

/// Loads options.config_path and completes it with the server (an explicit
/// -server over the stored one over the default), `name` when none is
/// stored, and the interval from the command line alone. The error's text
/// is the whole message to show ("读取配置失败：..." or "初始化配置失败：...").
/// Nothing is written to the file.
Result<Config> startup_config(const Options& options, std::string_view name);

/// Keeps every other agent off `config_path` for as long as it lives: the
/// lock of the file CONFIG.lock beside it (its folder made, 0700, when
/// missing). When another agent holds it, the error's text is the whole
/// message to show. An agent that cannot have the lock at all (a folder it
/// may not write) goes on without it, as it did before there was one.
Result<std::optional<FileLock>> lock_config(const std::string& config_path);

}  // namespace tallowmere::agent

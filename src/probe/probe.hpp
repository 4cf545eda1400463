// The agent's view of the Pi Node installation: the snapshot record, the
// probe settings and their operations.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace tallowmere::probe {

/// One probed TCP port on 127.0.0.1.
struct Port {
  std::int64_t port = 0;
  bool listening = false;
  bool operator==(const Port&) const = default;
};

/// One observation of the node, as the heartbeat and `recheck` send it.
struct Snapshot {
  std::int64_t CapturedAt = 0;  // Unix seconds, taken before any probe runs
  bool NodeOnline = false;
  bool DockerOK = false;
  bool PiDesktopOK = false;
  std::int64_t SyncLag = 0;
  std::vector<Port> Ports;
  std::string ProtocolVersion;   // written only when not empty
  std::string CoreVersion;       // written only when not empty
  std::string PiDesktopVersion;  // written only when not empty; nothing fills it
  bool operator==(const Snapshot&) const = default;
};

void write_json(json::Writer& out, const Snapshot& snapshot);
/// The compact wire form of `snapshot`.
json::Encoded to_json(const Snapshot& snapshot);

/// Output and outcome of one Docker command: the output is stdout and
/// stderr together, untrimmed, also when the command failed.
struct [[nodiscard]] DockerResult {
  std::string output;
  std::optional<Error> error;
};

/// How long the process list may take (tasklist on Windows): one that hangs
/// would hold up every heartbeat for ever.
inline constexpr std::chrono::seconds kProcessListLimit{5};

/// One observation and what its caller should say about it.
struct Observation {
  Snapshot snapshot;
  bool processListTimedOut = false;  // ended at kProcessListLimit; the desktop application reads as not running
};

/// The probe's settings; every operation works on its own copy.
struct Collector {
  std::string DockerPath;  // empty: searched for whenever a command runs
  std::int64_t PortStart = 0;
  std::int64_t PortEnd = 0;
  std::chrono::nanoseconds Timeout{0};  // per Docker command; 0 or less means 5 s

  /// Both port fields 0: the holder uses New() in its place for one use.
  bool unset() const { return PortStart == 0 && PortEnd == 0; }

  /// One full observation; never fails, failed probes leave zero values.
  Snapshot Collect(const Context& ctx) const;
  /// Collect, telling also whether the process list ran out of time.
  Observation Observe(const Context& ctx) const;
  /// The version query; no error means Docker answers.
  DockerResult RunVersion(const Context& ctx) const;
  /// True as soon as the version query succeeds within `wait` (2 s rounds).
  bool WaitDocker(const Context& ctx, std::chrono::nanoseconds wait) const;
};

/// The default settings: a Docker search, ports 31400-31409, 5 s per command.
Collector New();

/// `collector`, or New() when it is unset.
Collector effective(const Collector& collector);

/// The fixed simulated snapshot with the current capture time.
Snapshot Mock();

/// The Docker tool: "docker.exe" or "docker" on PATH (on Windows a .com or
/// .exe only, never a script), then the two fixed Windows install paths;
/// empty when none qualifies.
std::string findDocker();

}  // namespace tallowmere::probe

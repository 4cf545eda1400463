// The node probes behind Collect: ports, container states, the core's
// status and the desktop application's process.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "probe/probe.hpp"

namespace tallowmere::probe {

/// Probes each port of the collector's range on 127.0.0.1, one at a time,
/// 250 ms each; a range that starts below 1, runs backwards or spans more
/// than 129 ports is replaced by 31400-31409. Not bound to any context.
std::vector<Port> scanPorts(const Collector& collector);

/// True when 127.0.0.1:`port` accepted a TCP connection within `limit`;
/// ports outside 1-65535 never do.
bool tcpListening(std::int64_t port, Duration limit);

struct ContainerStates {
  std::string node;       // state of "testnet2", empty when not listed
  std::string consensus;  // state of "consensus" or "pi-consensus"
};

/// Reads the `docker ps` lines NAMES|STATE; later lines win.
ContainerStates parseContainerStates(std::string_view listing);

struct CoreInfo {
  std::int64_t lag = 0;  // ledgers behind the quorum, never negative
  std::string build;     // trimmed
};

/// Asks the node core for its status inside the node container; zero values
/// when the query fails or its reply cannot be read.
CoreInfo readCoreInfo(const Collector& collector, const Context& ctx);
/// The reading part: `reply` must be exactly one JSON value.
CoreInfo parseCoreInfo(std::string_view reply);

/// True when `processList` (CSV lines, image name first, in double quotes)
/// holds one of the application's image names as a whole field.
bool piDesktopRunning(std::string_view processList);

struct ProcessEntry {
  std::string image;
  std::int64_t pid = 0;
};

/// The lines `"image","pid"` for `processes`, quotes in names doubled.
std::string processListCsv(std::span<const ProcessEntry> processes);

/// The running processes as CSV lines, image name first.
struct ProcessList {
  std::optional<std::string> csv;  // nothing when the list cannot be read
  bool timedOut = false;           // the list program ran into kProcessListLimit
};

/// The platform's process list. The list program, where one is run, is
/// ended with whatever it started at kProcessListLimit or when `ctx` ends.
ProcessList processList(const Context& ctx);

/// Where Docker Desktop puts the docker tool when it installs, for when it
/// is not on PATH; none outside Windows. Platform-specific.
std::vector<std::string> dockerInstallPaths();
/// The Docker Desktop program as it installs; empty outside Windows.
/// Platform-specific.
std::string dockerDesktopPath();

}  // namespace tallowmere::probe

#include "probe/node.hpp"

#include <limits>

#include "base/clock.hpp"
#include "base/cursor.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "probe/docker.hpp"

namespace tallowmere::probe {

using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kDefaultPortStart = 31400;
constexpr std::int64_t kDefaultPortEnd = 31409;
constexpr std::int64_t kMaxPortSpan = 128;
constexpr Duration kPortLimit = 250ms;

const std::vector<std::string> kListContainers{"ps", "-a", "--format", "{{.Names}}|{{.State}}"};
const std::vector<std::string> kNodeImage{"inspect", "-f", "{{.Config.Image}}", "testnet2"};
const std::vector<std::string> kCoreInfo{"exec", "testnet2", "sh", "-lc",
                                         "curl -s --max-time 5 http://127.0.0.1:11626/info"};

}  // namespace

std::vector<Port> scanPorts(const Collector& collector) {
  std::int64_t first = collector.PortStart;
  std::int64_t last = collector.PortEnd;
  // The order of the tests matters: once the difference is taken, first is positive and last is
  // not below it, so it cannot overflow. 31400-31528 differs by 128 and is kept as 129 ports;
  // 31400-31529 falls back to the default range.
  if (first <= 0 || last < first || last - first > kMaxPortSpan) {
    first = kDefaultPortStart;
    last = kDefaultPortEnd;
  }
  std::vector<Port> ports;
  ports.reserve(static_cast<std::size_t>(last - first + 1));
  for (std::int64_t port = first;; ++port) {
    ports.push_back(Port{.port = port, .listening = tcpListening(port, kPortLimit)});
    // Leaving by equality before the increment keeps a range that ends at the largest 64-bit value
    // from overflowing.
    if (port == last) break;
  }
  return ports;
}

ContainerStates parseContainerStates(std::string_view listing) {
  ContainerStates states;
  Cursor lines(listing);
  while (!lines.empty()) {
    const std::string_view line = strings::trim_space(lines.take_field('\n'));
    const std::size_t bar = line.find('|');
    // The captured output includes stderr, so a warning line without a bar is skipped here.
    if (bar == std::string_view::npos) continue;
    const std::string name = strings::to_lower_unicode(strings::trim_space(line.substr(0, bar)));
    const std::string_view state = strings::trim_space(line.substr(bar + 1));
    if (name == "testnet2") {
      states.node = state;
    } else if (name == "consensus" || name == "pi-consensus") {
      states.consensus = state;
    }
  }
  return states;
}

CoreInfo parseCoreInfo(std::string_view reply) {
  std::string state;
  std::string build;
  std::int64_t ledger = 0;
  std::int64_t quorum_ledger = 0;
  const auto read = json::decode(reply, [&](json::Fields& root) {
    root.object("info", [&](json::Fields& info) {
      info.string("state", state);
      info.string("build", build);
      info.object("ledger", [&](json::Fields& f) { f.integer("num", ledger); });
      info.object("quorum", [&](json::Fields& quorum) {
        quorum.object("qset", [&](json::Fields& f) { f.integer("ledger", quorum_ledger); });
      });
    });
  });
  // All or nothing: values already read are dropped when the reply as a whole is not accepted.
  if (!read) return {};
  CoreInfo info{.lag = 0, .build = std::string(strings::trim_space(build))};
  // A core level with the quorum or ahead of it keeps the lag of 0.
  if (ledger < quorum_ledger) {
    // A difference beyond 64 bits is reported as the largest lag.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    // The sign is tested first so that most + ledger cannot overflow. With ledger -1 and the
    // quorum at most, the true difference is most + 1, hence the cap.
    info.lag = ledger < 0 && quorum_ledger > most + ledger ? most : quorum_ledger - ledger;
  }
  return info;
}

CoreInfo readCoreInfo(const Collector& collector, const Context& ctx) {
  const auto reply = run(collector, ctx, kCoreInfo);
  if (reply.error) return {};
  return parseCoreInfo(reply.output);
}

bool piDesktopRunning(std::string_view processList) {
  const std::string lowered = strings::to_lower_unicode(processList);
  // Lower case to match the lowered list. The quotes are part of the pattern, so "mypinode.exe"
  // does not match.
  for (const char* image : {"\"pi network.exe\"", "\"pi desktop.exe\"", "\"pinode.exe\""}) {
    if (lowered.find(image) != std::string::npos) return true;
  }
  return false;
}

std::string processListCsv(std::span<const ProcessEntry> processes) {
  std::string csv;
  for (const auto& process : processes) {
    csv += '"';
    for (const char c : process.image) {
      // The name a"b with pid 7 becomes "a""b","7".
      if (c == '"') csv += '"';
      csv += c;
    }
    csv += "\",\"" + std::to_string(process.pid) + "\"\n";
  }
  return csv;
}

Snapshot Collector::Collect(const Context& ctx) const { return Observe(ctx).snapshot; }

Observation Collector::Observe(const Context& ctx) const {
  Observation observation;
  Snapshot& snapshot = observation.snapshot;
  snapshot.CapturedAt = unix_now();
  snapshot.Ports = scanPorts(*this);

  Collector c = *this;
  if (c.DockerPath.empty()) c.DockerPath = findDocker();
  if (!c.DockerPath.empty()) {
    snapshot.DockerOK = !c.RunVersion(ctx).error;
    const auto listing = run(c, ctx, kListContainers);
    if (!listing.error) {
      const auto states = parseContainerStates(listing.output);
      snapshot.NodeOnline = states.node == "running" || (states.node.empty() && states.consensus == "running");
      if (!states.node.empty()) {
        const auto image = run(c, ctx, kNodeImage);
        if (!image.error) snapshot.CoreVersion = strings::trim_space(image.output);
      }
      if (snapshot.NodeOnline) {
        auto core = readCoreInfo(c, ctx);
        snapshot.SyncLag = core.lag;
        snapshot.ProtocolVersion = std::move(core.build);
      }
    }
  }

  const ProcessList processes = processList(ctx);
  snapshot.PiDesktopOK = processes.csv && piDesktopRunning(*processes.csv);
  observation.processListTimedOut = processes.timedOut;
  return observation;
}

}  // namespace tallowmere::probe

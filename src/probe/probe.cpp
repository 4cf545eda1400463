#include "probe/probe.hpp"

#include <filesystem>

#include "base/clock.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "probe/docker.hpp"
#include "probe/node.hpp"

namespace tallowmere::probe {

using namespace std::chrono_literals;

void write_json(json::Writer& out, const Snapshot& snapshot) {
  out.begin_object();
  out.key("captured_at");
  out.integer(snapshot.CapturedAt);
  out.key("node_online");
  out.boolean(snapshot.NodeOnline);
  out.key("docker_ok");
  out.boolean(snapshot.DockerOK);
  out.key("pi_desktop_ok");
  out.boolean(snapshot.PiDesktopOK);
  out.key("sync_lag");
  out.integer(snapshot.SyncLag);
  out.key("ports");
  out.begin_array();
  for (const auto& port : snapshot.Ports) {
    out.begin_object();
    out.key("port");
    out.integer(port.port);
    out.key("listening");
    out.boolean(port.listening);
    out.end_object();
  }
  out.end_array();
  const std::pair<const char*, const std::string*> optional_texts[] = {
      {"protocol_version", &snapshot.ProtocolVersion},
      {"core_version", &snapshot.CoreVersion},
      {"pi_desktop_version", &snapshot.PiDesktopVersion},
  };
  // The table's order is the order of the keys in the output. An empty text drops its key entirely
  // instead of writing an empty value.
  for (const auto& [key, text] : optional_texts) {
    if (text->empty()) continue;
    out.key(key);
    out.string(*text);
  }
  out.end_object();
}

json::Encoded to_json(const Snapshot& snapshot) {
  json::Writer out(json::Style::compact);
  write_json(out, snapshot);
  return json::Encoded{out.take()};
}

std::string findDockerAmong(std::span<const std::string> fixed_paths) {
  // Programs only: the tool's arguments hold "|", which a docker.cmd or
  // docker.bat, run through cmd.exe, would take for a pipe.
  for (const char* name : {"docker.exe", "docker"}) {
    if (auto found = process::look_path(name, process::Lookup::programs)) return *found;
  }
  for (const std::string& path : fixed_paths) {
    const std::filesystem::path file = paths::from_utf8(path);
    if (!file.is_absolute()) continue;
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_directory(status)) return path;
  }
  return "";
}

std::string findDocker() {
  static const std::vector<std::string> fixed_paths = dockerInstallPaths();
  return findDockerAmong(fixed_paths);
}

Collector New() {
  // The search runs once, here. If it finds nothing, DockerPath stays empty and later commands
  // search again, so a Docker installed afterwards is still picked up.
  return Collector{
      .DockerPath = findDocker(),
      .PortStart = 31400,
      .PortEnd = 31409,
      .Timeout = 5s,
  };
}

// The ports alone decide. A collector with both ports 0 also loses its own DockerPath and Timeout
// to the defaults.
Collector effective(const Collector& collector) { return collector.unset() ? New() : collector; }

Snapshot Mock() {
  Snapshot snapshot;
  for (std::int64_t port = 31400; port <= 31409; ++port) {
    // Port 31407 is the one reported closed; the other nine are listening. PiDesktopVersion stays
    // empty, so its key is missing from the JSON.
    snapshot.Ports.push_back(Port{.port = port, .listening = port != 31407});
  }
  snapshot.NodeOnline = true;
  snapshot.DockerOK = true;
  snapshot.PiDesktopOK = true;
  snapshot.SyncLag = 12;
  snapshot.ProtocolVersion = "1";
  snapshot.CoreVersion = "pi-node:testnet2";
  snapshot.CapturedAt = unix_now();
  return snapshot;
}

}  // namespace tallowmere::probe

// The wire JSON: reading a full command list, writing the heartbeat body and
// the command result report.
#include <benchmark/benchmark.h>

#include <string>

#include "agent/http_client.hpp"
#include "agent/protocol.hpp"
#include "base/json.hpp"
#include "heap_peak.hpp"
#include "probe/probe.hpp"

namespace {

using namespace tallowmere;

// A GET /agent/commands reply as large as the client accepts: a mix of
// actions, arguments (objects, null, missing, escaped and non-ASCII text).
std::string command_list_body() {
  // Each entry brings its own leading comma, so the empty one leaves the field out without
  // breaking the object.
  static const char* const kArgs[] = {
      R"(,"args":{"reason":"operator asked","force":false})",
      R"(,"args":null)",
      "",
      R"(,"args":{"note":"\u91cd\u65b0\u68c0\u67e5 \"node\"\n","ports":[31400,31401,31409],"wait_s":90})",
      R"(,"args":{"说明":"重新检查节点","tags":["a","b"]})",
  };
  static const char* const kActions[] = {"recheck", "start_docker", "recheck", "restart_node"};
  const std::string signature = "iNfPA+knwQmYmPlAQXzuuZytBuPpLaG7McIUmYMKxO70cYDVLgWv5+9SUO6KkQU0ZaP//PdDOAc6VRQSEFBLfQ==";
  std::string body = R"({"commands":[)";
  const std::string close = "]}";
  // The indexes run modulo 4 and 5, so the pairs of action and arguments repeat only after 20
  // items. Item 1 is start_docker with null arguments.
  for (std::int64_t id = 1;; ++id) {
    std::string item = R"({"id":)" + std::to_string(1'000'000 + id) + R"(,"device_id":42,"action":")" +
                       kActions[id % 4] + '"' + kArgs[id % 5] + R"(,"status":"pending","created_at":)" +
                       std::to_string(1'735'680'000 + id) + R"(,"expires_at":)" + std::to_string(1'735'680'600 + id) +
                       R"(,"signature":")" + signature + R"("})";
    // The separator is added before the size check so that it counts towards the limit.
    if (id > 1) item.insert(0, ",");
    // The closing brackets are counted too, so the finished body is at most kReplyBodyLimit bytes
    // and still complete JSON.
    if (body.size() + item.size() + close.size() > agent::kReplyBodyLimit) break;
    body += item;
  }
  return body + close;
}

// Reads the whole list onto the records; false when the read failed.
bool read_commands(const std::string& body, agent::CommandList& list) {
  // The binder refers to `list` and is used only within this call, while the caller's list is
  // alive.
  const json::Binder binder = [&list](json::Fields& f) { agent::bind(f, list); };
  return json::decode(body, binder).has_value();
}

void BM_ReadCommandList(benchmark::State& state) {
  const std::string body = command_list_body();
  // The most memory one read holds, records included, counted once.
  std::size_t commands = 0;
  // The body was built before this point, so its own memory is not part of the peak.
  bench::heap_count_start();
  {
    agent::CommandList list;
    const bool read = read_commands(body, list);
    commands = list.commands.size();
    // Stopped while `list` is still alive and before the counters are touched, so that their
    // allocations stay out. It also comes before the check, so counting is off on the failure path
    // as well.
    const std::size_t peak = bench::heap_count_stop();
    if (!read) {
      state.SkipWithError("the command list was not read");
      return;
    }
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  }
  for (auto _ : state) {
    // A fresh list each time, so growing and freeing the records is part of the measured cost. The
    // result needs no check, as the same body was read successfully above.
    agent::CommandList list;
    read_commands(body, list);
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["commands"] = static_cast<double>(commands);
}
BENCHMARK(BM_ReadCommandList);

// The mock snapshot with fixed time and version texts, so that both benchmarks using it write the
// same values.
probe::Snapshot probed_snapshot() {
  probe::Snapshot snapshot = probe::Mock();
  snapshot.CapturedAt = 1'735'689'600;
  snapshot.ProtocolVersion = "stellar-core 19.6.0 (a9ef3a1a5b7)";
  snapshot.CoreVersion = "pinetwork/pi-node-docker:organization_mainnet-v1.2-p19.6";
  return snapshot;
}

void BM_WriteSnapshot(benchmark::State& state) {
  const probe::Snapshot snapshot = probed_snapshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const json::Encoded body = probe::to_json(snapshot);
    // Summed from the real output, since the encoded size is not known before the loop.
    bytes += body.text.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteSnapshot);

// The report of a recheck: the snapshot as the result.
void BM_WriteResultReport(benchmark::State& state) {
  const probe::Snapshot snapshot = probed_snapshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The snapshot is encoded inside the loop, so the time covers both the snapshot and the report
    // around it.
    const json::Encoded body = agent::resultReport("done", probe::to_json(snapshot), "");
    bytes += body.text.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteResultReport);

void BM_WriteFailedReport(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    // No result here, only an error text. It mixes non-ASCII characters, angle brackets, an
    // ampersand, quotes and a newline, so the string writer meets more than plain ASCII.
    const json::Encoded body = agent::resultReport("failed", std::nullopt, "docker 命令超时: <nil> & \"quoted\"\n");
    bytes += body.text.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteFailedReport);

}  // namespace

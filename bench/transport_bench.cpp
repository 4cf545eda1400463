// One heartbeat cycle (the heartbeat, then the command poll) as the agent's
// runner makes it, token and all, beside the peer (peer_client.hpp) sending
// the same requests, in turns, against a loopback service: over HTTP and
// HTTPS, on a kept connection and on a new one per cycle (a service that
// closes idle connections). The time is the calling thread's CPU per cycle;
// the counters give the peer's, their ratio, and the C heap allocations of
// one cycle of each. BM_CycleHeapGrowth counts the heap the agent's thread
// holds after cycle 80 beyond what it held after cycle 3.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "agent/client.hpp"
#include "agent/http_client.hpp"
#include "agent/http_transport_posix.hpp"
#include "agent/runner.hpp"
#include "agent/version.hpp"
#include "loopback_service.hpp"
#include "malloc_count.hpp"
#include "peer_client.hpp"
#include "probe/probe.hpp"

namespace {

using namespace tallowmere;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The agent's two requests as bytes, for the peer: the same fields in the
// same order, the same body.
std::vector<std::string> peer_requests(std::uint16_t port, const std::string& token) {
  const std::string body = probe::to_json(probe::Mock()).text;
  const std::string common = "Host: 127.0.0.1:" + std::to_string(port) +
                             "\r\nAccept: application/json\r\nUser-Agent: Tallowmere-Agent/" +
                             std::string(agent::kVersion) + "\r\n";
  return {
      "POST /api/v1/agent/heartbeat HTTP/1.1\r\n" + common +
          "Content-Type: application/json\r\nAuthorization: Bearer " + token +
          "\r\nAccept-Encoding: gzip\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
      "GET /api/v1/agent/commands HTTP/1.1\r\n" + common + "Authorization: Bearer " + token +
          "\r\nAccept-Encoding: gzip\r\n\r\n",
  };
}

struct Cycles {
  bench::LoopbackService service;
  agent::Client client;
  agent::Runner runner;
  bench::PeerClient peer;
  std::vector<std::string> requests;
  std::ostream discarded{nullptr};

  Cycles(bool tls, bool new_connections)
      : service({.tls = tls, .replies_per_connection = new_connections ? 2 : 0}),
        peer(service.port(), service.ca_file()),
        requests(peer_requests(service.port(), "tok-bench-cycle")) {
    client.BaseURL = service.url() + "/api/v1";
    client.UserAgent = "Tallowmere-Agent/" + std::string(agent::kVersion);
    client.HTTP = std::make_shared<agent::HttpClient>(
        agent::HttpOptions{.timeout = std::chrono::seconds(10),
                           .environment = [](const std::string&) { return std::optional<std::string>(); }},
        tls ? agent::open_http_transport_trusting(service.ca_file()) : agent::open_http_transport());
    runner.ServiceClient = &client;
    runner.Mock = true;
    runner.Out = &discarded;
    if (!runner.Settings.SetToken("tok-bench-cycle")) runner.Settings.AgentTokenSealed.clear();
  }

  bool agent_cycle() {
    const bool sent = runner.heartbeat(Context::background()).has_value();
    runner.pollCommands(Context::background());
    return sent;
  }
  bool peer_cycle() { return peer.exchange(requests); }
};

void BM_Cycle(benchmark::State& state, bool tls, bool new_connections) {
  Cycles cycles(tls, new_connections);
  if (cycles.runner.Settings.AgentTokenSealed.empty()) return state.SkipWithError("cannot seal a token here");
  // Warm: the first connection of each and any one-time set-up.
  if (!cycles.agent_cycle() || !cycles.peer_cycle()) return state.SkipWithError("a cycle failed");

  bench::malloc_count_start();
  cycles.agent_cycle();
  const auto agent_mallocs = bench::malloc_count_stop();
  bench::malloc_count_start();
  cycles.peer_cycle();
  const auto peer_mallocs = bench::malloc_count_stop();

  std::vector<double> agent_cpu;
  std::vector<double> peer_cpu;
  bool agent_first = true;
  for (auto _ : state) {
    double agent_seconds = 0;
    double peer_seconds = 0;
    const auto timed = [](auto&& cycle, double& seconds) {
      const double start = thread_cpu_seconds();
      const bool ok = cycle();
      seconds = thread_cpu_seconds() - start;
      return ok;
    };
    const auto agent = [&] { return cycles.agent_cycle(); };
    const auto peer = [&] { return cycles.peer_cycle(); };
    const bool ok = agent_first ? timed(agent, agent_seconds) && timed(peer, peer_seconds)
                                : timed(peer, peer_seconds) && timed(agent, agent_seconds);
    agent_first = !agent_first;
    if (!ok) return state.SkipWithError("a cycle failed");
    state.SetIterationTime(agent_seconds);
    agent_cpu.push_back(agent_seconds);
    peer_cpu.push_back(peer_seconds);
  }
  const double agent_us = median(agent_cpu) * 1e6;
  const double peer_us = median(peer_cpu) * 1e6;
  state.counters["agent_cpu_us"] = agent_us;
  state.counters["peer_cpu_us"] = peer_us;
  state.counters["ratio"] = peer_us > 0 ? agent_us / peer_us : 0;
  state.counters["agent_mallocs"] = static_cast<double>(agent_mallocs);
  state.counters["peer_mallocs"] = static_cast<double>(peer_mallocs);
  state.counters["connections"] = cycles.service.connections();
}
BENCHMARK_CAPTURE(BM_Cycle, http_kept, false, false)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Cycle, https_kept, true, false)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Cycle, http_new, false, true)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Cycle, https_new, true, true)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Heap the agent holds after 80 cycles beyond what it held after 3, on a
// kept HTTPS connection: a steady agent holds no more as it runs.
void BM_CycleHeapGrowth(benchmark::State& state) {
  for (auto _ : state) {
    Cycles cycles(true, false);
    for (int i = 0; i < 3; ++i) cycles.agent_cycle();
    const std::int64_t after_3 = bench::malloc_held_bytes();
    for (int i = 3; i < 80; ++i) cycles.agent_cycle();
    state.counters["growth_bytes"] = static_cast<double>(bench::malloc_held_bytes() - after_3);
  }
}
BENCHMARK(BM_CycleHeapGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The stand-in service answering an agent's heartbeat, beside 1 and 20,000
// registered devices: the token lookup must not grow with the device count.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/json.hpp"
#include "devservice/service.hpp"

namespace {

namespace ds = tallowmere::devservice;

void BM_DevserviceHeartbeat(benchmark::State& state) {
  auto key = ds::CommandKey::generate();
  if (!key) throw std::runtime_error(key.error().message());
  ds::Service service(std::move(*key));
  std::string token;
  // Registration is setup and stays outside the timed loop. Each device gets its own uid, tm-0,
  // tm-1 and so on, and a refused one aborts the run.
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    ds::Reply reply = service.handle(
        {"POST", "/api/v1/agents/register", "", R"({"device_uid":"tm-)" + std::to_string(i) + R"("})", "", "", ""});
    if (reply.status != 201) throw std::runtime_error(reply.body);
    // Each reply overwrites `token`, so the heartbeat below is sent as the device registered last.
    const auto read =
        tallowmere::json::decode(reply.body, [&](tallowmere::json::Fields& f) { f.string("agent_token", token); });
    if (!read) throw std::runtime_error(read.error().message());
  }
  const ds::Request heartbeat{"POST", "/api/v1/agent/heartbeat", "Bearer " + token, R"({"node_online":true})",
                              "", "", ""};
  for (auto _ : state) {
    // The same request is sent every time, so only the number of registered devices differs
    // between runs.
    ds::Reply reply = service.handle(heartbeat);
    if (reply.status != 200) throw std::runtime_error(reply.body);
    benchmark::DoNotOptimize(reply);
  }
}
// A lookup that does not depend on the device count shows about the same time for both arguments.
BENCHMARK(BM_DevserviceHeartbeat)->Arg(1)->Arg(20'000);

}  // namespace

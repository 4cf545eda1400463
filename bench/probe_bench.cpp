// Reading a long `docker ps` listing.
#include <benchmark/benchmark.h>

#include <string>

#include "probe/node.hpp"

namespace {

using namespace tallowmere;

// NAMES|STATE lines of a busy host: many containers, padding and mixed case
// in places, the node's two containers among them.
std::string long_listing(std::size_t containers) {
  static const char* const kStates[] = {"running", "exited", "created", "paused", "restarting"};
  std::string listing;
  for (std::size_t i = 0; i < containers; ++i) {
    if (i == containers / 3) listing += "testnet2|running\n";
    if (i == containers / 2) listing += "  Pi-Consensus | running \r\n";
    listing += "project_service-" + std::to_string(i) + "_worker|" + kStates[i % 5] + "\n";
  }
  return listing;
}

void BM_ParseContainerStates(benchmark::State& state) {
  const std::string listing = long_listing(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto states = probe::parseContainerStates(listing);
    if (states.node != "running" || states.consensus != "running") {
      state.SkipWithError("listing misread");
      break;
    }
    benchmark::DoNotOptimize(states);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseContainerStates)->Arg(10)->Arg(10'000);

}  // namespace

// The `docker ps` listing as the probe reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/strings.hpp"
#include "check.hpp"
#include "probe/node.hpp"

using namespace tallowmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view listing(reinterpret_cast<const char*>(data), size);
  const probe::ContainerStates states = probe::parseContainerStates(listing);
  // The views point into `states`, which outlives the loop. An empty state, as when a container is
  // not listed, passes all three checks.
  for (const std::string_view state : {std::string_view(states.node), std::string_view(states.consensus)}) {
    FUZZ_CHECK(strings::trim_space(state) == state);
    FUZZ_CHECK(state.find('\n') == std::string_view::npos);
    // A state is a piece of the listing, so it can't be longer than the whole.
    FUZZ_CHECK(state.size() <= listing.size());
  }
  return 0;
}

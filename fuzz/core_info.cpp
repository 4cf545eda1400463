// The node core's status reply as the probe reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/strings.hpp"
#include "check.hpp"
#include "probe/node.hpp"

using namespace tallowmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const probe::CoreInfo info = probe::parseCoreInfo(reply);
  FUZZ_CHECK(info.lag >= 0);
  FUZZ_CHECK(strings::trim_space(info.build) == info.build);
  return 0;
}

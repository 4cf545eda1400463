// Duration texts: whatever parses formats back to a text that parses to the
// same value, and every value's text parses back to it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/duration.hpp"
#include "check.hpp"

using namespace tallowmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto parsed = parse_duration(text)) {
    const auto again = parse_duration(format_duration(*parsed));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *parsed);
  }
  if (size >= sizeof(std::int64_t)) {
    std::int64_t count = 0;
    std::memcpy(&count, data, sizeof count);
    const std::chrono::nanoseconds value(count);
    const auto back = parse_duration(format_duration(value));
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == value);
  }
  return 0;
}

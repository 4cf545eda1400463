// Standard Base64: decoding arbitrary text, and encoding arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/base64.hpp"
#include "check.hpp"

using namespace tallowmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto decoded = base64::decode(bytes)) {
    // Four characters carry at most three bytes. The division comes first, so 8 characters allow 6
    // bytes and 7 allow only 3.
    FUZZ_CHECK(decoded->size() <= size / 4 * 3);
    // The decoded bytes are compared rather than the texts, so the encoder need not reproduce the
    // input's exact spelling.
    const auto again = base64::decode(base64::encode(*decoded));
    FUZZ_CHECK(again.has_value() && *again == *decoded);
  }
  const std::string encoded = base64::encode(bytes);
  FUZZ_CHECK(encoded.size() % 4 == 0);
  const auto back = base64::decode(encoded);
  FUZZ_CHECK(back.has_value() && *back == bytes);
  return 0;
}

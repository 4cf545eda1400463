#include "base/random.hpp"

#include <openssl/rand.h>

#include <vector>

#include "base/openssl_error.hpp"

namespace tallowmere::random {

Result<std::string> hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return fail(ossl::error("random source"));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes);
  for (const unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

}  // namespace tallowmere::random

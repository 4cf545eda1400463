/*
 * Fills strings from OpenSSL's generator; hex() draws through bytes(), passes its error on
 * unchanged and wipes the raw copy once the digits are built.
 */
#include "base/random.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "base/openssl_error.hpp"

namespace tallowmere::random {

Result<std::string> bytes(std::size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return fail(ossl::error("random source"));
  }
  return out;
}

Result<std::string> hex(std::size_t count) {
  auto raw = bytes(count);
  if (!raw) return raw;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * count);
  for (const char c : *raw) {
    // Unsigned first, or a negative char would index before the table; 0xA7 gives "a7".
    const auto b = static_cast<unsigned char>(c);
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  OPENSSL_cleanse(raw->data(), raw->size());
  return out;
}

}  // namespace tallowmere::random

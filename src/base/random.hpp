// Bytes from the secure random source (OpenSSL's generator, seeded by the
// system), raw or as lowercase hex digits.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.hpp"

namespace tallowmere::random {

/// `count` random bytes. Error: "random source: REASON".
Result<std::string> bytes(std::size_t count);

/// 2 * `bytes` lowercase hex digits, each byte high half first; the raw
/// bytes are wiped, so the digits can serve as a secret. Error: "random
/// source: REASON".
Result<std::string> hex(std::size_t bytes);

}  // namespace tallowmere::random

// Bytes from the secure random source (OpenSSL's generator, seeded by the
// system), as lowercase hex digits.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.hpp"

namespace tallowmere::random {

/// 2 * `bytes` lowercase hex digits, each byte high half first. Error:
/// "random source: REASON".
Result<std::string> hex(std::size_t bytes);

}  // namespace tallowmere::random

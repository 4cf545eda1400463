// Durations as text: "1h30m", "1.5s", "-250ms" and back.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallowmere {

/// Reads a signed sequence of decimal numbers, each with an optional fraction
/// and a unit (ns, us, µs, μs, ms, s, m, h), e.g. "1m30s", "1.5h", "-5s".
/// "0" alone is zero; any other number needs a unit. Fails when the value
/// does not fit in 64-bit nanoseconds.
Result<std::chrono::nanoseconds> parse_duration(std::string_view text);

/// The short form: "1h30m0s", "20.7s", "1.5µs", "0s", "-5s".
std::string format_duration(std::chrono::nanoseconds value);

}  // namespace tallowmere

#pragma once

namespace tallowmere::agent {

/// The agent version: printed by -version, sent at registration, in the
/// User-Agent and in the start banner.
inline constexpr char kVersion[] = "0.1.1";

}  // namespace tallowmere::agent

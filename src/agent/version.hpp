#pragma once

#include "project_version.hpp"

namespace tallowmere::agent {

/// The agent version, the project's: printed by -version, sent at
/// registration, in the User-Agent and in the start banner.
inline constexpr const auto& kVersion = kProjectVersion;

}  // namespace tallowmere::agent

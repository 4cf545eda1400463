// agent.json: the persisted configuration, the device identity and the
// sealed agent token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallowmere::agent {

struct Config {
  std::string Server;            // normalised: trimmed, no trailing "/"
  std::string DeviceUID;         // "tm-" + 32 hex digits when made here
  std::int64_t DeviceID = 0;     // 0: not registered
  std::string AgentTokenSealed;  // Base64 of the sealed token; never the clear token
  std::string CommandPublicKey;  // Base64 Ed25519 key for command signatures
  std::string Name;
  std::int64_t IntervalSeconds = 0;

  /// Completes a loaded record: normalises and stores `server` (clearing the
  /// registration when it changed), makes a device UID when blank, fills a
  /// blank name and defaults the interval to 60.
  Result<> Ensure(std::string_view server, std::string_view name);
  /// Seals the trimmed token into AgentTokenSealed, or empties it for a blank token.
  Result<> SetToken(std::string_view token);
  /// Unseals AgentTokenSealed; empty when none is stored.
  Result<std::string> Token() const;

  bool operator==(const Config&) const = default;
};

/// The folder "Tallowmere" under the user's configuration directory (or the
/// working directory when there is none), then "agent.json".
std::string DefaultConfigPath();

/// An empty Config when the file or its folder does not exist.
Result<Config> LoadConfig(const std::string& path);

/// Writes the whole record atomically and durably (0600 file, 0700 folder).
Result<> SaveConfig(const std::string& path, const Config& config);

/// "tm-" followed by 32 lowercase hex digits from the secure random source.
Result<std::string> NewDeviceUID();

/// The two-space indented file form of `config`.
std::string encodeConfig(const Config& config);

}  // namespace tallowmere::agent

// The signed release manifest the launcher reads to learn of a newer
// version: a JSON object
//   {"version": "X.Y.Z", "platform": "windows-x64",
//    "msi": {"url": "...", "sha256": "<64 hex>", "size": N}, "notes": "..."}
// of at most kManifestLimit bytes (other keys ignored), and beside it the
// Base64 Ed25519 signature of its exact bytes by the release key.
//
//   UpdateCheck check = check_manifest(manifest, signature, release_key, kVersion);
//   if (check.state == UpdateState::offered) ... check.offer.msi_url ...
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere::launcher {

inline constexpr std::size_t kManifestLimit = 65536;
/// The largest MSI an update may download.
inline constexpr std::uint64_t kMsiLimit = 64ull * 1024 * 1024;
/// The platform this build's manifests are for.
inline constexpr char kUpdatePlatform[] = "windows-x64";

/// "X.Y.Z" (any number of dot-separated decimal parts) as numbers; nothing
/// for any other text.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);

/// Part by part as numbers, a missing part counting as 0 (1.2 == 1.2.0).
std::strong_ordering compare_versions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

/// What a manifest offers.
struct UpdateOffer {
  std::string version;
  std::string msi_url;
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
  std::string notes;
};

enum class UpdateState {
  offered,  // a newer version, verified
  current,  // the manifest names the running version
  refused,  // unreadable, unsigned, badly signed, for another platform, older, or not https
  failed,   // not fetched (network, server, updates turned off)
};

struct UpdateCheck {
  UpdateState state = UpdateState::refused;
  UpdateOffer offer;   // as read, when the manifest was readable
  std::string reason;     // for `refused` and `failed`: why, in the owner's language
  std::string reason_zh;  // the same in Chinese, for the log
};

/// Checks `manifest` (the exact bytes served) against `signature` (the .sig
/// file's text) and `release_key` (Base64), then its content against the
/// running version. Nothing but the signature is read from an unsigned or
/// badly signed manifest.
UpdateCheck check_manifest(std::string_view manifest, std::string_view signature, std::string_view release_key,
                           std::string_view running_version);

/// True for an https URL, or an http one to a loopback address (tests, demo).
bool acceptable_update_url(std::string_view url);

}  // namespace tallowmere::launcher

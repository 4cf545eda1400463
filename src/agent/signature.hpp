// Plain Ed25519 verification (no pre-hash, no context), the one home of it:
// signed commands and signed release manifests both check through here.
#pragma once

#include <cstddef>
#include <string_view>

namespace tallowmere::agent {

inline constexpr std::size_t kEd25519KeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

/// True only when `signature` (64 raw bytes) is a valid signature of
/// `message` by `key` (32 raw bytes). A key of the wrong size, one that is
/// no curve point or one written in a form RFC 8032 refuses fails.
bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message);

}  // namespace tallowmere::agent

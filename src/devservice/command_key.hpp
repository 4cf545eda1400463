// The service's Ed25519 command key: it signs every queued command so that
// agents can tell commands from this service apart from forged ones.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "base/error.hpp"
#include "base/openssl_handles.hpp"

namespace tallowmere::devservice {

class CommandKey {
 public:
  static Result<CommandKey> generate();
  /// Reads an Ed25519 private key in PEM (PKCS#8, "BEGIN PRIVATE KEY").
  static Result<CommandKey> from_pem(std::string_view pem);

  Result<std::string> to_pem() const;
  /// Standard Base64 of the 32-byte raw public key.
  const std::string& public_key_base64() const { return public_key_; }
  /// Standard Base64 of the 64-byte Ed25519 signature over `message`.
  Result<std::string> sign(std::string_view message) const;

 private:
  explicit CommandKey(ossl::PkeyPtr key, std::string public_key)
      : key_(std::move(key)), public_key_(std::move(public_key)) {}
  static Result<CommandKey> adopt(ossl::PkeyPtr key);

  ossl::PkeyPtr key_;
  std::string public_key_;
};

struct KeyFile {
  CommandKey key;
  bool made = false;  // by this call, not read from an earlier one
};

/// The key kept in `path`. When nothing is there, a new key is made and
/// written there as PEM, readable by the owner only, atomically: the file
/// is never seen half-written, and of two services starting at once, both
/// use the key written first. A file that is not such a key is an error,
/// never replaced.
Result<KeyFile> load_or_create_key(const std::string& path);

}  // namespace tallowmere::devservice

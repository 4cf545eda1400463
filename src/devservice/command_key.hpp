// The service's Ed25519 command key: it signs every queued command so that
// agents can tell commands from this service apart from forged ones.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "base/error.hpp"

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
  struct PkeyFree {
    void operator()(EVP_PKEY* key) const;
  };
  explicit CommandKey(std::unique_ptr<EVP_PKEY, PkeyFree> key, std::string public_key)
      : key_(std::move(key)), public_key_(std::move(public_key)) {}
  static Result<CommandKey> adopt(std::unique_ptr<EVP_PKEY, PkeyFree> key);

  std::unique_ptr<EVP_PKEY, PkeyFree> key_;
  std::string public_key_;
};

/// The key kept in `path`; when the file does not exist, a new key is made and
/// written there as PEM, readable by the owner only.
Result<CommandKey> load_or_create_key(const std::string& path);

}  // namespace tallowmere::devservice

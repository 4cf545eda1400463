// An Ed25519 key pair made for a test, with Base64 done by OpenSSL so the
// agent's own codec is not used to produce what it is tested against.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include "base/openssl_handles.hpp"

namespace tallowmere::testkit {

/// Standard Base64 with padding.
std::string base64_of(const std::string& bytes);

class SigningKey {
 public:
  SigningKey();

  std::string public_raw() const;
  std::string public_base64() const { return base64_of(public_raw()); }
  /// The 64-byte signature over exactly `message`.
  std::string sign_raw(const std::string& message) const;
  std::string sign(const std::string& message) const { return base64_of(sign_raw(message)); }

 private:
  ossl::PkeyPtr key_;
};

}  // namespace tallowmere::testkit

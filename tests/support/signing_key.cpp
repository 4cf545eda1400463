/*
 * Makes an Ed25519 key pair with OpenSSL and gives out its public key and signatures, raw or as
 * Base64. Key generation, key reading and signing throw when OpenSSL reports failure.
 */
#include "support/signing_key.hpp"

#include <stdexcept>

namespace tallowmere::testkit {

std::string base64_of(const std::string& bytes) {
  // Each 3 bytes, or part of 3, become 4 characters, and EVP_EncodeBlock adds a NUL: 32 bytes need
  // 4 * 11 + 1 = 45, cut to 44 below.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

SigningKey::SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
  if (!key_) throw std::runtime_error("Ed25519 key generation failed");
}

std::string SigningKey::public_raw() const {
  std::string raw(32, '\0');
  // Goes in as the room available and comes back as the length written.
  std::size_t len = raw.size();
  if (EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &len) != 1) {
    throw std::runtime_error("reading the public key failed");
  }
  raw.resize(len);
  return raw;
}

std::string SigningKey::sign_raw(const std::string& message) const {
  ossl::MdCtxPtr md(EVP_MD_CTX_new());
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  // No digest is named: Ed25519 does its own hashing and takes the whole message in one call.
  if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("signing failed");
  }
  sig.resize(len);
  return sig;
}

}  // namespace tallowmere::testkit

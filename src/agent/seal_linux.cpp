#include "agent/seal.hpp"
#include "agent/seal_linux.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "base/fs.hpp"
#include "base/openssl_error.hpp"
#include "base/openssl_handles.hpp"
#include "base/strings.hpp"

namespace tallowmere::agent {

namespace {

// Blob layout: version, nonce, ciphertext, tag. The version byte is also
// authenticated, so a changed version fails like any other tampering.
constexpr unsigned char kVersion = 1;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;
// Goes into the key as HKDF's info input: with any other text the derived key differs and blobs
// sealed before no longer open.
constexpr std::string_view kLabel = "tallowmere-agent token seal v1";

using ossl::CipherCtxPtr;
using ossl::KdfCtxPtr;
using ossl::KdfPtr;

// Wipes the key when it goes out of scope.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  Key() = default;
  // Not copyable, so that no second copy of the key escapes the wipe in the destructor.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Fills `key` in place. No salt is passed, so one identity gives the same key each time, which is
// what lets a later run unseal the blob.
Result<> derive_key(std::string_view machine_id, Key& key) {
  if (machine_id.empty()) return fail("machine identity is empty");
  KdfPtr kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return fail(ossl::error("HKDF"));
  KdfCtxPtr ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return fail(ossl::error("HKDF"));
  // A writable array because the parameter constructor takes a non-const char*; the length 0
  // passed with it makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(machine_id.data()), machine_id.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kLabel.data()), kLabel.size()),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(ctx.get(), key.bytes.data(), key.bytes.size(), params) != 1) return fail(ossl::error("HKDF"));
  return {};
}

Result<std::string> seal_with(const Key& key, std::string_view plain) {
  std::string blob(1 + kNonceSize + plain.size() + kTagSize, '\0');
  blob[0] = static_cast<char>(kVersion);
  unsigned char* nonce = bytes(blob) + 1;
  unsigned char* out = nonce + kNonceSize;
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return fail(ossl::error("random nonce"));

  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(blob), 1) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out, &len, bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out + plain.size()) != 1) {
    return fail(ossl::error("seal"));
  }
  return blob;
}

Result<std::string> unseal_with(const Key& key, std::string_view sealed) {
  if (sealed.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(sealed[0]) != kVersion) {
    return fail("unseal: not a sealed value of this agent");
  }

  const unsigned char* nonce = bytes(sealed) + 1;
  const std::string_view cipher = sealed.substr(1 + kNonceSize, sealed.size() - 1 - kNonceSize - kTagSize);
  std::string tag(sealed.substr(sealed.size() - kTagSize));
  std::string plain(cipher.size(), '\0');

  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(sealed), 1) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(cipher), static_cast<int>(cipher.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    return fail(ossl::error("unseal"));
  }
  if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &len) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    ERR_clear_error();
    return fail("unseal: the value was not sealed on this computer or has been altered");
  }
  return plain;
}

}  // namespace

Result<std::string> seal_for_machine(std::string_view machine_id, std::string_view plain) {
  Key key;
  if (auto derived = derive_key(machine_id, key); !derived) return fail(derived.error());
  return seal_with(key, plain);
}

Result<std::string> unseal_for_machine(std::string_view machine_id, std::string_view sealed) {
  Key key;
  if (auto derived = derive_key(machine_id, key); !derived) return fail(derived.error());
  return unseal_with(key, sealed);
}

namespace {

// The identity systemd (or D-Bus on older systems) gives the installation.
Result<std::string> machine_id() {
  // A file that is missing, unreadable or blank passes the turn to the next one. Trimming keeps
  // the trailing newline out of the key.
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto content = fs::read_file_if_exists(path);
    if (!content || !*content) continue;
    const std::string_view id = strings::trim_space(**content);
    if (!id.empty()) return std::string(id);
  }
  return fail("cannot read the machine identity (/etc/machine-id, /var/lib/dbus/machine-id)");
}

// This computer's key, derived on first use and kept for the process's life
// (wiped at exit); a failure is not kept, the next use tries again.
Result<const Key*> machine_key() {
  static std::mutex mu;
  static Key key;
  static bool derived = false;
  std::lock_guard lock(mu);
  if (!derived) {
    auto id = machine_id();
    if (!id) return fail(id.error());
    if (auto made = derive_key(*id, key); !made) return fail(made.error());
    derived = true;
  }
  return &key;
}

}  // namespace

Result<std::string> protect(std::string_view plain) {
  if (plain.empty()) return fail("待加密内容为空");
  auto key = machine_key();
  if (!key) return fail(key.error());
  return seal_with(**key, plain);
}

Result<std::string> unprotect(std::string_view sealed) {
  if (sealed.empty()) return fail("密文为空");
  auto key = machine_key();
  if (!key) return fail(key.error());
  return unseal_with(**key, sealed);
}

}  // namespace tallowmere::agent

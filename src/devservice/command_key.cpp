#include "devservice/command_key.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "base/base64.hpp"
#include "base/fs.hpp"
#include "base/openssl_error.hpp"

namespace tallowmere::devservice {
namespace {

using ossl::BioPtr;
using ossl::MdCtxPtr;
using ossl::PkeyPtr;

/// The key in the file at `path`; nothing when there is no file.
Result<std::optional<CommandKey>> read_key_file(const std::string& path) {
  auto text = fs::read_file_if_exists(path);
  if (!text) return fail(Error::wrap("cannot read the command key: " + text.error().message(), text.error()));
  if (!*text) return std::optional<CommandKey>();
  auto key = CommandKey::from_pem(**text);
  OPENSSL_cleanse((*text)->data(), (*text)->size());
  if (!key)
    return fail(Error::wrap(path + R"( is not an Ed25519 private key in PEM ("BEGIN PRIVATE KEY"): )" +
                                key.error().message() + "; move it away to make a new key",
                            key.error()));
  return std::optional<CommandKey>(std::move(*key));
}

}  // namespace

// The public key is read out of the key itself and encoded once, so the cached text matches the
// key stored beside it; 32 raw bytes give 44 Base64 characters.
Result<CommandKey> CommandKey::adopt(PkeyPtr key) {
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return fail("command key is not an Ed25519 key");
  std::array<unsigned char, 32> raw{};
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length) != 1 || length != raw.size())
    return fail(ossl::error("reading the command public key"));
  std::string public_key = base64::encode(std::string_view(reinterpret_cast<const char*>(raw.data()), length));
  return CommandKey(std::move(key), std::move(public_key));
}

Result<CommandKey> CommandKey::generate() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return fail(ossl::error("making the command key"));
  return adopt(std::move(key));
}

Result<CommandKey> CommandKey::from_pem(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return fail(ossl::error("reading the command key"));
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return fail(ossl::error("reading the command key"));
  return adopt(std::move(key));
}

Result<std::string> CommandKey::to_pem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return fail(ossl::error("writing the command key"));
  // `data` points into the BIO's own buffer, so the text is copied out before `bio` is freed on
  // return.
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

Result<std::string> CommandKey::sign(std::string_view message) const {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing; it also needs the whole message in
  // one EVP_DigestSign call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1)
    return fail(ossl::error("signing a command"));
  std::array<unsigned char, 64> signature{};
  std::size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      length != signature.size())
    return fail(ossl::error("signing a command"));
  return base64::encode(std::string_view(reinterpret_cast<const char*>(signature.data()), length));
}

Result<KeyFile> load_or_create_key(const std::string& path) {
  auto existing = read_key_file(path);
  if (!existing) return fail(existing.error());
  if (*existing) return KeyFile{std::move(**existing), false};
  auto key = CommandKey::generate();
  if (!key) return fail(key.error());
  auto pem = key->to_pem();
  if (!pem) return fail(pem.error());
  auto created = fs::create_file_synced(path, *pem, 0600);
  OPENSSL_cleanse(pem->data(), pem->size());
  if (!created)
    return fail(Error::wrap("cannot keep the command key in " + path + ": " + created.error().message(),
                            created.error()));
  if (*created) return KeyFile{std::move(*key), true};
  // Made meanwhile by a service starting beside this one: both use it.
  auto theirs = read_key_file(path);
  if (!theirs) return fail(theirs.error());
  if (!*theirs) return fail("the command key file " + path + " was removed as it was made");
  return KeyFile{std::move(**theirs), false};
}

}  // namespace tallowmere::devservice

// Ed25519 checks: a command over its canonical bytes, and the one
// verification that commands and release manifests share.
#include "agent/signature.hpp"

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "agent/protocol.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "base/openssl_handles.hpp"

namespace tallowmere::agent {

namespace {

using ossl::MdCtxPtr;
using ossl::PkeyPtr;

// RFC 8032 refuses a key whose y is not below p = 2^255 - 19, and one with
// x = 0 (y = 1 or y = p - 1) whose sign bit is set; OpenSSL reduces the first
// and ignores the sign of the second. Both are points of small order only a
// forger would write that way.
bool decodes_as_point(std::string_view key) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(key[i]); };
  const bool sign = (byte(31) & 0x80) != 0;
  bool middle_all_ones = (byte(31) & 0x7f) == 0x7f;
  bool middle_all_zero = (byte(31) & 0x7f) == 0;
  for (std::size_t i = 1; i < 31; ++i) {
    middle_all_ones = middle_all_ones && byte(i) == 0xff;
    middle_all_zero = middle_all_zero && byte(i) == 0;
  }
  if (middle_all_ones && byte(0) >= 0xed) return false;  // y >= p
  const bool x_is_zero = (middle_all_zero && byte(0) == 1) || (middle_all_ones && byte(0) == 0xec);
  return !(sign && x_is_zero);
}

}  // namespace

// OpenSSL rejects an S that is not below the group order and a key that is
// not a curve point; only 1 means valid.
bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message) {
  if (key.size() != kEd25519KeySize || signature.size() != kEd25519SignatureSize) return false;
  if (!decodes_as_point(key)) return false;
  const PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  if (!pkey) return false;
  MdCtxPtr md(EVP_MD_CTX_new());
  if (!md) return false;
  if (EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

Result<std::string> commandSigningPayload(const Command& command) {
  json::Writer out;
  out.begin_object();
  out.key("id");
  out.integer(command.ID);
  out.key("device_id");
  out.integer(command.DeviceID);
  out.key("action");
  out.string(command.Action);
  out.key("args");
  if (command.Args) {
    if (auto written = out.raw(*command.Args); !written) return std::unexpected(written.error());
  } else {
    out.null();
  }
  out.key("created_at");
  out.integer(command.CreatedAt);
  out.key("expires_at");
  out.integer(command.ExpiresAt);
  out.end_object();
  return out.take();
}

Result<> Command::Verify(std::string_view publicKey) const {
  auto key = base64::decode(strings::trim_space(publicKey));
  if (!key || key->size() != kEd25519KeySize) return fail("服务端命令公钥无效");
  auto signature = base64::decode(strings::trim_space(Signature));
  if (!signature || signature->size() != kEd25519SignatureSize) return fail("命令签名格式无效");
  auto payload = commandSigningPayload(*this);
  if (!payload) return std::unexpected(payload.error());
  if (!ed25519_verify(*key, *signature, *payload)) return fail("命令签名验证失败");
  return {};
}

}  // namespace tallowmere::agent

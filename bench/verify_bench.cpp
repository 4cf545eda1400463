// Command verification (canonical bytes + Ed25519) beside bare OpenSSL
// verifying the same bytes with the same key.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <string>

#include "agent/protocol.hpp"
#include "base/base64.hpp"
#include "base/openssl_handles.hpp"
#include "paired.hpp"

namespace {

using namespace tallowmere;

using ossl::MdCtxPtr;
using ossl::PkeyPtr;

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A command as the service sends it, signed by a key made here.
struct SignedCommand {
  agent::Command command;
  std::string public_key_base64;
  std::string public_raw;
  std::string signature_raw;
  std::string payload;

  SignedCommand() {
    const PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) throw std::runtime_error("Ed25519 key generation failed");
    public_raw.resize(32);
    std::size_t length = public_raw.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_raw.data()), &length);
    public_key_base64 = base64::encode(public_raw);

    command.ID = 1'000'417;
    command.DeviceID = 42;
    command.Action = "recheck";
    command.Args = R"({ "reason": "operator asked", "ports": [31400, 31409] })";
    command.Status = "pending";
    command.CreatedAt = 1'735'689'600;
    command.ExpiresAt = 1'735'690'200;
    payload = agent::commandSigningPayload(command).value();

    const MdCtxPtr md(EVP_MD_CTX_new());
    signature_raw.resize(64);
    length = signature_raw.size();
    if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature_raw.data()), &length, bytes(payload),
                       payload.size()) != 1) {
      throw std::runtime_error("signing failed");
    }
    command.Signature = base64::encode(signature_raw);
  }
};

const SignedCommand& signed_command() {
  static const SignedCommand command;
  return command;
}

// Bare OpenSSL as any caller would do it at the least: a key object made
// once, one verification per message.
class BareVerifier {
 public:
  explicit BareVerifier(const SignedCommand& s)
      : s_(s),
        key_(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(s.public_raw), s.public_raw.size())) {}

  bool verify() const {
    const MdCtxPtr md(EVP_MD_CTX_new());
    return key_ && md && EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
           EVP_DigestVerify(md.get(), bytes(s_.signature_raw), s_.signature_raw.size(), bytes(s_.payload),
                            s_.payload.size()) == 1;
  }

 private:
  const SignedCommand& s_;
  PkeyPtr key_;
};

// Command::Verify (Base64 of key and signature, canonical bytes, Ed25519)
// beside bare OpenSSL. The time is Verify's; "speed_vs_openssl" is OpenSSL's
// time over Verify's (1 = as fast).
void BM_CommandVerify(benchmark::State& state) {
  const SignedCommand& s = signed_command();
  const BareVerifier bare(s);
  bench::Paired paired;
  for (auto _ : state) {
    if (!paired.run(
            state, [&] { return s.command.Verify(s.public_key_base64).has_value(); }, [&] { return bare.verify(); })) {
      state.SkipWithError("a signature did not verify");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (paired.subject_seconds() > 0) state.counters["speed_vs_openssl"] = paired.baseline_seconds() / paired.subject_seconds();
}
BENCHMARK(BM_CommandVerify)->UseManualTime();

void BM_CommandSigningPayload(benchmark::State& state) {
  const SignedCommand& s = signed_command();
  for (auto _ : state) {
    auto payload = agent::commandSigningPayload(s.command);
    benchmark::DoNotOptimize(payload);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommandSigningPayload);

}  // namespace

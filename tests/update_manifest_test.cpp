/*
 * Tests the decision about a manifest without any network: check_manifest takes the text, its
 * signature, the release key and the running version, and answers offered, current or refused with
 * a reason in two languages. Key pairs are made afresh in each test and the manifests are signed
 * on the spot, so a case can spoil one thing and leave the rest valid. The address rule and the
 * version comparison behind that decision have tables of their own.
 */
#include "launcher/update_manifest.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <string>

#include "support/signing_key.hpp"

namespace {

using tallowmere::launcher::check_manifest;
using tallowmere::launcher::compare_versions;
using tallowmere::launcher::kManifestLimit;
using tallowmere::launcher::parse_version;
using tallowmere::launcher::UpdateState;
using tallowmere::testkit::SigningKey;

// Kept in lower case, as the offer is expected to hold it, and with letters in it, so that the
// upper-case variant below really differs.
const std::string kHash = "3a6eb0790f39ac87c94f3856b2dd2c5d110e6811602261a9a923d3bb23adc8b7";

// The "channel" key is not looked at by the checks here; manifests that carry it must still be
// offered.
std::string manifest_text(const std::string& version, const std::string& platform = "windows-x64",
                          const std::string& url = "https://releases.example/tallowmere-agent-0.1.2.msi") {
  return R"({"version": ")" + version + R"(", "platform": ")" + platform + R"(", "msi": {"url": ")" + url +
         R"(", "sha256": ")" + kHash + R"(", "size": 1048576}, "notes": "Fixes", "channel": "stable"})";
}

TEST(UpdateManifest, OffersOnlyANewerSignedManifestForThisPlatform) {
  const SigningKey release;
  const SigningKey other;
  struct Case {
    const char* what;
    std::string manifest;
    // Because empty stands for a good signature, the case of a missing one has to pass spaces
    // instead.
    std::string signature;  // empty: the manifest signed by the release key
    UpdateState state;
    std::string reason;  // a part of the English reason, for refusals
  };
  const std::string good = manifest_text("0.1.2");
  std::string tampered = good;
  // One letter of the notes changes, from "Fixes" to "fixes". The JSON stays valid and the version
  // newer, so nothing but the signature can give it away.
  tampered[tampered.find("Fixes")] = 'f';
  // Versions are judged against 0.1.1: 0.1.0 is refused, 0.1.1 is current, 0.1.2 is offered.
  // Malformed manifests are signed correctly, so that they get past the signature and are refused
  // for their content. The MSI size 67108865 is 64 * 1024 * 1024 + 1, one byte over the limit.
  const Case cases[] = {
      {"a newer version, signed", good, "", UpdateState::offered, ""},
      {"the running version", manifest_text("0.1.1"), "", UpdateState::current, ""},
      {"an older version is a replayed manifest", manifest_text("0.1.0"), "", UpdateState::refused, "older"},
      {"newer by number, not by text", manifest_text("0.1.10"), "", UpdateState::offered, ""},
      {"one byte changed after signing", tampered, release.sign(good), UpdateState::refused, "signature"},
      {"signed by another key", good, other.sign(good), UpdateState::refused, "signature"},
      {"no signature", good, "   ", UpdateState::refused, "not signed"},
      {"a signature that is no Base64", good, "%%%", UpdateState::refused, "signature"},
      {"another platform", manifest_text("0.1.2", "linux-x64"), "", UpdateState::refused, "linux-x64"},
      {"an http MSI address", manifest_text("0.1.2", "windows-x64", "http://releases.example/a.msi"), "",
       UpdateState::refused, "https"},
      {"an http MSI address on loopback", manifest_text("0.1.2", "windows-x64", "http://127.0.0.1:8080/a.msi"), "",
       UpdateState::offered, ""},
      {"no version", R"({"platform": "windows-x64", "msi": {"url": "https://a.example/a.msi", "sha256": ")" + kHash +
                         R"(", "size": 5}})",
       "", UpdateState::refused, "lacks"},
      {"no msi object", R"({"version": "0.1.2", "platform": "windows-x64"})", "", UpdateState::refused, "lacks"},
      {"no size", R"({"version": "0.1.2", "platform": "windows-x64", "msi": {"url": "https://a.example/a.msi", "sha256": ")" +
                      kHash + R"("}})",
       "", UpdateState::refused, "lacks"},
      {"a short hash", R"({"version": "0.1.2", "platform": "windows-x64", "msi": {"url": "https://a.example/a.msi", "sha256": "abc", "size": 5}})",
       "", UpdateState::refused, "sha256"},
      {"an MSI above 64 MiB", R"({"version": "0.1.2", "platform": "windows-x64", "msi": {"url": "https://a.example/a.msi", "sha256": ")" +
                                  kHash + R"(", "size": 67108865}})",
       "", UpdateState::refused, "64 MiB"},
      {"a version that is no number", manifest_text("0.1.2-beta"), "", UpdateState::refused, "X.Y.Z"},
      {"signed text that is no JSON", "0.1.2 windows-x64", "", UpdateState::refused, "cannot be read"},
      {"a manifest above 64 KiB, signed", manifest_text("0.1.2") + std::string(kManifestLimit, ' '), "",
       UpdateState::refused, "64 KiB"},
  };
  for (const Case& c : cases) {
    const std::string signature = c.signature.empty() ? release.sign(c.manifest) : c.signature;
    const auto check = check_manifest(c.manifest, signature, release.public_base64(), "0.1.1");
    EXPECT_EQ(check.state, c.state) << c.what << ": " << check.reason;
    // An empty expected part is found at position 0 in any text, so this line tests nothing for
    // the cases without a refusal.
    EXPECT_NE(check.reason.find(c.reason), std::string::npos) << c.what << ": " << check.reason;
    // The two languages come together: a reason in one without the other is an error.
    EXPECT_EQ(check.reason.empty(), check.reason_zh.empty()) << c.what;
  }
}

TEST(UpdateManifest, ReadsTheOfferOfAGoodManifest) {
  const SigningKey release;
  const std::string manifest = manifest_text("0.1.2");
  std::string upper = kHash;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Both calls give the same text, so the position found in one is right for the other. The hash
  // is swapped before signing, which keeps the signature valid for the upper-case manifest.
  const std::string shouted = manifest_text("0.2.0").replace(manifest_text("0.2.0").find(kHash), kHash.size(), upper);
  // The added newline, such as a signature file may end with, must not spoil the signature.
  const auto check = check_manifest(manifest, release.sign(manifest) + "\n", release.public_base64(), "0.1.1");
  ASSERT_EQ(check.state, UpdateState::offered) << check.reason;
  EXPECT_EQ(check.offer.version, "0.1.2");
  EXPECT_EQ(check.offer.msi_url, "https://releases.example/tallowmere-agent-0.1.2.msi");
  EXPECT_EQ(check.offer.sha256, kHash);
  EXPECT_EQ(check.offer.size, 1048576u);
  EXPECT_EQ(check.offer.notes, "Fixes");
  const auto upper_check = check_manifest(shouted, release.sign(shouted), release.public_base64(), "0.1.1");
  ASSERT_EQ(upper_check.state, UpdateState::offered) << upper_check.reason;
  EXPECT_EQ(upper_check.offer.sha256, kHash) << "the hash is compared in lower case";
}

TEST(UpdateManifest, ABuildWithoutAValidKeyRefusesEverything) {
  const SigningKey release;
  const std::string manifest = manifest_text("0.1.2");
  // No key, Base64 that holds just three bytes, and the right key with one character too many. The
  // signature is genuine each time, so the refusal comes from the key.
  for (const std::string& key : {std::string(), std::string("AAAA"), release.public_base64() + "x"}) {
    const auto check = check_manifest(manifest, release.sign(manifest), key, "0.1.1");
    EXPECT_EQ(check.state, UpdateState::refused) << key;
  }
}

TEST(UpdateManifest, HttpsOrLoopbackAddressesOnly) {
  struct Case {
    const char* url;
    bool acceptable;
  };
  // Plain http is let through for loopback alone: all of 127.x.x.x, [::1] and localhost. The host
  // must be such an address as a whole, as 127.0.0.1.nip.example merely begins like one. Loopback
  // does not excuse another scheme, and the scheme's case does not matter.
  const Case cases[] = {
      {"https://releases.example/a.msi", true},
      {"HTTPS://releases.example/a.msi", true},
      {"http://127.0.0.1:8080/updates/a.msi", true},
      {"http://127.8.0.1/a.msi", true},
      {"http://[::1]:8080/a.msi", true},
      {"http://localhost:8080/a.msi", true},
      {"http://releases.example/a.msi", false},
      {"http://10.0.0.1/a.msi", false},
      {"http://127.0.0.1.nip.example/a.msi", false},
      {"http://[::2]/a.msi", false},
      {"ftp://127.0.0.1/a.msi", false},
      {"file:///C:/a.msi", false},
      {"releases.example/a.msi", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tallowmere::launcher::acceptable_update_url(c.url), c.acceptable) << c.url;
  }
}

TEST(UpdateVersion, ComparesPartByPartAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering order;
  };
  // Parts are compared from the left and the first difference decides; a missing part counts as 0,
  // so 1.2 equals 1.2.0, and leading zeros do not count. 18446744073709551615 is 2^64 - 1, the
  // largest part that fits.
  const Case cases[] = {
      {"0.1.2", "0.1.1", std::strong_ordering::greater},
      {"0.1.10", "0.1.9", std::strong_ordering::greater},
      {"1.0.0", "0.99.99", std::strong_ordering::greater},
      {"0.1.1", "0.1.1", std::strong_ordering::equal},
      {"1.2", "1.2.0", std::strong_ordering::equal},
      {"1.2", "1.2.1", std::strong_ordering::less},
      {"007.0.0", "7.0.0", std::strong_ordering::equal},
      {"18446744073709551615.0", "18446744073709551614.9", std::strong_ordering::greater},
  };
  for (const Case& c : cases) {
    const auto a = parse_version(c.a);
    const auto b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
  }
  // Empty parts, signs, spaces and suffixes are refused. The last one is 2^64, which must be an
  // error and not wrap round to 0.
  for (const char* bad : {"", "1.", ".1", "1..2", "1.2.x", "v1.2", "1.2.3-rc1", " 1.2", "-1.2", "+1.2",
                          "18446744073709551616.0"}) {
    // The brackets make the empty text and the leading space visible in a failure message.
    EXPECT_FALSE(parse_version(bad)) << "[" << bad << "]";
  }
}

}  // namespace

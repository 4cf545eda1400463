#include "launcher/update_download.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tallowmere::launcher::download_name;
using tallowmere::launcher::install_outcome;
using tallowmere::launcher::is_stale_download;
using tallowmere::launcher::partial_name;
using tallowmere::launcher::sha256_hex;
using tallowmere::launcher::UpdateOffer;
using tallowmere::launcher::verify_download;

// SHA-256 of "abc" (FIPS 180-2, appendix B.1).
constexpr char kAbcHash[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

UpdateOffer offer_of(std::uint64_t size, std::string sha256) {
  return {.version = "0.1.2", .msi_url = "https://r.example/a.msi", .sha256 = std::move(sha256), .size = size,
          .notes = ""};
}

TEST(UpdateDownload, TheBytesMustHaveTheManifestsSizeAndHash) {
  EXPECT_EQ(sha256_hex("abc"), kAbcHash);
  struct Case {
    const char* what;
    std::string bytes;
    UpdateOffer offer;
    bool good;
  };
  const Case cases[] = {
      {"as named", "abc", offer_of(3, kAbcHash), true},
      {"one byte changed", "abd", offer_of(3, kAbcHash), false},
      {"cut short", "ab", offer_of(3, kAbcHash), false},
      {"one byte more", "abcd", offer_of(3, kAbcHash), false},
      {"right size, another file", "xyz", offer_of(3, kAbcHash), false},
  };
  for (const Case& c : cases) {
    const auto verified = verify_download(c.bytes, c.offer);
    EXPECT_EQ(static_cast<bool>(verified), c.good) << c.what;
    if (!verified) {
      EXPECT_NE(verified.error().find<tallowmere::launcher::LogText>(), nullptr) << c.what << ": a text for the log";
    }
  }
}

TEST(UpdateDownload, OnlyOurDownloadsOfOlderVersionsAreStale) {
  const UpdateOffer offer = offer_of(3, kAbcHash);
  EXPECT_EQ(download_name(offer), "tallowmere-agent-0.1.2-ba7816bf8f01cfea.msi");
  EXPECT_EQ(partial_name(offer), "tallowmere-agent-0.1.2-ba7816bf8f01cfea.msi.partial");
  struct Case {
    const char* name;
    bool stale;  // with 0.1.2 running
  };
  const Case cases[] = {
      {"tallowmere-agent-0.1.1-ba7816bf8f01cfea.msi", true},
      {"tallowmere-agent-0.1.1-ba7816bf8f01cfea.msi.partial", true},
      {"tallowmere-agent-0.0.9-0000000000000000.msi", true},
      {"tallowmere-agent-0.1.2-ba7816bf8f01cfea.msi", false},
      {"tallowmere-agent-0.1.10-ba7816bf8f01cfea.msi", false},
      {"tallowmere-agent-0.2.0-ba7816bf8f01cfea.msi.partial", false},
      {"tallowmere-agent-0.1.1.msi", false},
      {"tallowmere-agent-0.1.1-ba7816bf8f01cfea.txt", false},
      {"other-0.1.1-ba7816bf8f01cfea.msi", false},
      {"notes.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_stale_download(c.name, "0.1.2"), c.stale) << c.name;
}

TEST(UpdateDownload, OnlyZeroAnd3010AreInstalled) {
  struct Case {
    unsigned long code;
    bool installed;
    std::string text;  // a part of it
  };
  const Case cases[] = {
      {0, true, "Installed version 0.1.2"},
      {3010, true, "restart"},
      {1223, false, "cancelled (code 1223)"},
      {1602, false, "cancelled (code 1602)"},
      {1618, false, "code 1618"},
      {1603, false, "msiexec code 1603"},
      {1, false, "msiexec code 1"},
  };
  for (const Case& c : cases) {
    const auto outcome = install_outcome(c.code, "0.1.2");
    EXPECT_EQ(outcome.installed, c.installed) << c.code;
    EXPECT_NE(outcome.text.find(c.text), std::string::npos) << c.code << ": " << outcome.text;
    EXPECT_FALSE(outcome.text_zh.empty()) << c.code;
  }
}

}  // namespace

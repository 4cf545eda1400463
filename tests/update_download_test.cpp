/*
 * Covers what happens to an update after it has been offered: the downloaded bytes are checked
 * against the offer, files are named so that later clean-up can recognise them, and the
 * installer's exit code becomes a result with a text for the owner and one for the log. The
 * functions under test work on strings and numbers, so no file is written and no installer runs.
 * Errors and outcomes carry an English and a Chinese text side by side.
 */
#include "launcher/update_download.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/language_guard.hpp"

namespace {

using tallowmere::launcher::download_name;
using tallowmere::launcher::install_outcome;
using tallowmere::launcher::is_stale_download;
using tallowmere::launcher::Language;
using tallowmere::launcher::LogText;
using tallowmere::launcher::partial_name;
using tallowmere::launcher::sha256_hex;
using tallowmere::launcher::UpdateOffer;
using tallowmere::launcher::verify_download;

// SHA-256 of "abc" (FIPS 180-2, appendix B.1).
constexpr char kAbcHash[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Only size and hash vary between offers. The designated initialisers must stay in the order in
// which UpdateOffer declares its members, or this does not compile.
UpdateOffer offer_of(std::uint64_t size, std::string sha256) {
  return {.version = "0.1.2", .msi_url = "https://r.example/a.msi", .sha256 = std::move(sha256), .size = size,
          .notes = ""};
}

TEST(UpdateDownload, TheBytesMustHaveTheManifestsSizeAndHash) {
  // Ties the hash function to a known value first, since the cases below rely on kAbcHash being
  // the hash of "abc".
  EXPECT_EQ(sha256_hex("abc"), kAbcHash);
  struct Case {
    const char* what;
    std::string bytes;
    UpdateOffer offer;
    bool good;
  };
  // "abd" and "xyz" have the right size of 3, so only the hash can reject them; "ab" and "abcd"
  // are wrong in size too.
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
      // The error carries the log's Chinese text as an attached LogText beside its English
      // message. The pointer is null when none is attached, hence the ASSERT before it is read.
      const LogText* logged = verified.error().find<LogText>();
      ASSERT_NE(logged, nullptr) << c.what << ": a text for the log";
      EXPECT_TRUE(logged->text.starts_with("下载的安装包")) << c.what << ": " << logged->text;
      EXPECT_TRUE(verified.error().message().starts_with("the download")) << c.what << ": " << verified.error().message();
    }
  }
}

TEST(UpdateDownload, OnlyOurDownloadsOfOlderVersionsAreStale) {
  const UpdateOffer offer = offer_of(3, kAbcHash);
  // The name holds the version and the first 16 of the hash's 64 hex digits, so two builds of one
  // version get different names.
  EXPECT_EQ(download_name(offer), "tallowmere-agent-0.1.2-ba7816bf8f01cfea.msi");
  EXPECT_EQ(partial_name(offer), "tallowmere-agent-0.1.2-ba7816bf8f01cfea.msi.partial");
  struct Case {
    const char* name;
    bool stale;  // with 0.1.2 running
  };
  // Stale means older than the running version by number: 0.1.10 is newer than 0.1.2 although it
  // sorts before it as text. The running version's own file is kept, and a name that lacks the
  // hash part or has another ending is left alone.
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
      // The copies of the launcher that earlier updates ran from; not the
      // one running (tallowmere-agentw-update-7.exe).
      {"tallowmere-agentw-update-12.exe", true},
      {"Tallowmere-AgentW-Update-13.exe", true},
      {"tallowmere-agentw-update-7.exe", false},
      {"TALLOWMERE-AGENTW-UPDATE-7.EXE", false},
      {"tallowmere-agentw.exe", false},
  };
  for (const Case& c : cases) {
    // The last argument is the running copy's name. It is matched without regard to case, so the
    // upper-case spelling of copy 7 is kept too.
    EXPECT_EQ(is_stale_download(c.name, "0.1.2", "tallowmere-agentw-update-7.exe"), c.stale) << c.name;
  }
}

TEST(UpdateDownload, OnlyZeroAnd3010AreInstalled) {
  struct Case {
    unsigned long code;
    bool installed;
    std::string text;     // a part of it
    std::string text_zh;  // a part of the log's, and of the owner's in Chinese
  };
  // 3010 counts as installed although a restart is still due. 1223 and 1602 both read as a
  // cancellation, and each failure names its code.
  const Case cases[] = {
      {0, true, "Installed version 0.1.2", "已安装版本 0.1.2"},
      {3010, true, "restart", "重启 Windows 后完成"},
      {1223, false, "cancelled (code 1223)", "已取消（代码 1223）"},
      {1602, false, "cancelled (code 1602)", "已取消（代码 1602）"},
      {1618, false, "code 1618", "（代码 1618）"},
      {1603, false, "msiexec code 1603", "（msiexec 代码 1603）"},
      {1, false, "msiexec code 1", "（msiexec 代码 1）"},
  };
  for (const Case& c : cases) {
    // Made before the guard below exists, so text is still English here, while text_zh is filled
    // whatever the owner's language.
    const auto outcome = install_outcome(c.code, "0.1.2");
    EXPECT_EQ(outcome.installed, c.installed) << c.code;
    EXPECT_NE(outcome.text.find(c.text), std::string::npos) << c.code << ": " << outcome.text;
    EXPECT_NE(outcome.text_zh.find(c.text_zh), std::string::npos) << c.code << ": " << outcome.text_zh;
    // A Chinese owner reads the log's text.
    const tallowmere::testing::LanguageGuard chinese(Language::chinese);
    EXPECT_EQ(install_outcome(c.code, "0.1.2").text, outcome.text_zh) << c.code;
  }
}

}  // namespace

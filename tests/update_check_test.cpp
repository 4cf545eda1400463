/*
 * Drives a whole update check over loopback HTTP: a test server hands out the manifest and its
 * signature, fetch_update turns them into a state, and check_answer and check_log_line turn that
 * into the owner's line, the exit status and the log's line. The key pair is made in the test, so
 * its public half goes into the UpdateSource and its private half signs the replies. Each case is
 * fetched once per owner language, because the answer follows that language while the log does
 * not.
 */
#include "launcher/update_check.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/http_test_server.hpp"
#include "support/language_guard.hpp"
#include "support/signing_key.hpp"

namespace {

using tallowmere::Context;
using tallowmere::agent::HttpClient;
using tallowmere::launcher::check_answer;
using tallowmere::launcher::check_log_line;
using tallowmere::launcher::Language;
using tallowmere::launcher::fetch_update;
using tallowmere::launcher::kManifestLimit;
using tallowmere::launcher::manifest_http_options;
using tallowmere::launcher::UpdateSource;
using tallowmere::launcher::UpdateState;
using tallowmere::testing::CannedReply;
using tallowmere::testing::http_reply;
using tallowmere::testing::LanguageGuard;
using tallowmere::testing::RecordedRequest;
using tallowmere::testing::TestServer;
using tallowmere::testkit::SigningKey;

// The same version gives the same bytes each time, so a signature over one call's result fits the
// body made by another call.
std::string manifest_for(const std::string& version) {
  return R"({"version":")" + version + R"(","platform":"windows-x64","msi":{"url":"https://r.example/a.msi",)"
         R"("sha256":"3a6eb0790f39ac87c94f3856b2dd2c5d110e6811602261a9a923d3bb23adc8b7","size":5}})";
}

TEST(UpdateCheck, FetchesTheManifestAndItsSignatureAndAnswersInOneLine) {
  const SigningKey release;
  const std::string newer = manifest_for("0.1.2");
  // Trailing spaces keep the JSON valid and the signature is made over the padded text, which
  // leaves the size as the one ground for refusal.
  const std::string oversize = newer + std::string(kManifestLimit, ' ');
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // path -> reply
    UpdateState state;
    // In the cases below 0 means an update is offered, 1 that there is none, and 3 that the check
    // was refused or failed.
    int exit_status;
    std::string line;     // a part of the line printed
    std::string line_zh;  // the same in Chinese, and a part of the log's line in any language
  };
  const auto ok = [](const std::string& body) { return http_reply("200 OK", body); };
  const Case cases[] = {
      {"a newer version",
       {{"/u/m.json", ok(newer)}, {"/u/m.json.sig", ok(release.sign(newer))}},
       UpdateState::offered, 0, "Update available: version 0.1.2 (running 0.1.1)", "有可用更新：版本 0.1.2（当前 0.1.1）"},
      {"the running version",
       {{"/u/m.json", ok(manifest_for("0.1.1"))}, {"/u/m.json.sig", ok(release.sign(manifest_for("0.1.1")))}},
       UpdateState::current, 1, "Up to date: version 0.1.1", "已是最新版本 0.1.1"},
      {"an older version",
       {{"/u/m.json", ok(manifest_for("0.1.0"))}, {"/u/m.json.sig", ok(release.sign(manifest_for("0.1.0")))}},
       UpdateState::refused, 3, "Update refused: the manifest offers 0.1.0, older",
       "更新被拒绝：更新清单提供的 0.1.0 比正在运行的 0.1.1 旧"},
      {"no signature file",
       {{"/u/m.json", ok(newer)}},
       UpdateState::refused, 3, "Update refused: the manifest is not signed", "更新被拒绝：更新清单没有签名："},
      {"the signature of another manifest",
       {{"/u/m.json", ok(newer)}, {"/u/m.json.sig", ok(release.sign(manifest_for("0.1.3")))}},
       UpdateState::refused, 3, "signature is not valid", "更新被拒绝：更新清单签名验证失败"},
      {"a manifest above 64 KiB",
       {{"/u/m.json", ok(oversize)}, {"/u/m.json.sig", ok(release.sign(oversize))}},
       UpdateState::refused, 3, "larger than 64 KiB", "更新被拒绝：更新清单超过 64 KiB"},
      {"no manifest", {}, UpdateState::failed, 3, "Update check failed: ", "更新检查失败："},
  };
  for (const Case& c : cases) {
    TestServer server([&](const RecordedRequest& request) {
      const std::string line = request.request_line();
      // Cuts the path out of the request line, counting on the four characters of "GET ". In "GET
      // /u/m.json HTTP/1.1" the next space is at 13, so 13 - 4 = 9 characters are taken:
      // "/u/m.json".
      const std::string path = line.substr(4, line.find(' ', 4) - 4);
      const auto found = c.files.find(path);
      // A path the case does not list is answered with 404. A missing signature must then read as
      // refused, but a missing manifest as failed.
      return CannedReply{found != c.files.end() ? found->second : http_reply("404 Not Found", "")};
    });
    const HttpClient client(manifest_http_options());
    const UpdateSource source{.manifest_url = server.url() + "/u/m.json", .release_key = release.public_base64()};
    for (const Language language : {Language::english, Language::chinese}) {
      // Set before the fetch, so that the fetch, the answer and the log line are all made under
      // the same owner language.
      const LanguageGuard owner(language);
      const auto check = fetch_update(Context::background(), client, source, "0.1.1");
      EXPECT_EQ(check.state, c.state) << c.what << ": " << check.reason;
      const auto answer = check_answer(check, "0.1.1");
      EXPECT_EQ(answer.exit_status, c.exit_status) << c.what;
      const std::string& wanted = language == Language::chinese ? c.line_zh : c.line;
      EXPECT_NE(answer.line.find(wanted), std::string::npos) << c.what << ": " << answer.line;
      // The first newline is also the last character, so the line ends in one and has no other. An
      // empty line would pass as well, npos being equal to 0 - 1, but the check above already
      // demands text.
      EXPECT_EQ(answer.line.find('\n'), answer.line.size() - 1) << c.what << ": one line";
      // The log stays in the agent's language, whatever the owner's.
      const std::string logged = check_log_line(check, "0.1.1");
      EXPECT_NE(logged.find(c.line_zh), std::string::npos) << c.what << ": " << logged;
      if (language == Language::chinese) {
        // For a Chinese owner the two texts are the same but for the newline, which the log line
        // does not carry.
        EXPECT_EQ(answer.line, logged + "\n") << c.what;
      }
    }
  }
}

TEST(UpdateCheck, NothingIsFetchedWithoutAKeyOrOverPlainHttpElsewhere) {
  const SigningKey release;
  // Answers 200 to whatever comes, so a request made in spite of the missing key would succeed and
  // be recorded.
  TestServer server([](const RecordedRequest&) { return CannedReply{http_reply("200 OK", "{}")}; });
  const HttpClient client(manifest_http_options());
  struct Case {
    const char* what;
    UpdateSource source;
    std::string line;
  };
  // The address in the first case is loopback and would be acceptable, which leaves the empty key
  // as the reason. In the second the key is good and the address is at fault.
  const Case cases[] = {
      {"no release key", {server.url() + "/u/m.json", ""}, "turned off"},
      {"http to another host", {"http://updates.example/u/m.json", release.public_base64()}, "not https"},
  };
  for (const Case& c : cases) {
    const auto check = fetch_update(Context::background(), client, c.source, "0.1.1");
    EXPECT_EQ(check.state, UpdateState::failed) << c.what;
    const auto answer = check_answer(check, "0.1.1");
    EXPECT_EQ(answer.exit_status, 3) << c.what;
    EXPECT_NE(answer.line.find(c.line), std::string::npos) << c.what << ": " << answer.line;
  }
  // Speaks for the case without a key, whose address is this server. The other case names another
  // host and is judged by its reason alone.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace

// The launcher speaks the owner's Windows display language, under Wine,
// which takes it from the locale: `--status`, `--help`, `--checks`, the
// diagnostics report and `--check-update` with LANG set to Chinese and to
// English. Wine reads only locales the C library has, so the test compiles
// the two it needs into a folder of its own (LOCPATH).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "support/live_process.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_text.hpp"
#include "wine_agent.hpp"

namespace tallowmere::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


// A code point from U+3000 on: CJK punctuation and ideographs.
bool has_cjk(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0xE3 && byte <= 0xEF) return true;
  }
  return false;
}

class LauncherLanguageWine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    locales_ = new TempDir;
    for (const char* locale : {"zh_CN", "en_US"}) {
      const ProcessResult made =
          run_binary("/usr/bin/localedef",
                     {"localedef", "-i", locale, "-f", "UTF-8", locales_->file(std::string(locale) + ".UTF-8")},
                     {"PATH=/usr/bin:/bin"}, 120s);
      ASSERT_EQ(made.exit_code, 0) << locale << ": " << made.err;
    }
  }
  static void TearDownTestSuite() {
    delete locales_;
    locales_ = nullptr;
  }

  void SetUp() override { fs::remove_all(launcher.local_data()); }
  void TearDown() override { fs::remove_all(launcher.local_data()); }

  ProcessResult run_in(const std::string& lang, const std::vector<std::string>& args) {
    launcher.env = {"LANG=" + lang, "LOCPATH=" + locales_->path()};
    return launcher.run(args, {}, 60s);
  }

  static TempDir* locales_;
  WineAgent launcher{"tallowmere-agentw.exe"};
};

TempDir* LauncherLanguageWine::locales_ = nullptr;

TEST_F(LauncherLanguageWine, StatusInTheDisplayLanguageWithTheSameJson) {
  // The last state of a launcher that no longer runs: a claim code.
  const std::int64_t now = unix_now();
  fs::create_directories(launcher.local_data());
  ASSERT_TRUE(write_text(launcher.local_data() + "/status.json",
                         "{\"written\":" + std::to_string(now) +
                             ",\"state\":\"waiting_for_claim\",\"since\":" + std::to_string(now) +
                             ",\"claimed\":false,\"claim\":{\"code\":\"WINE-7Q2K\",\"address\":"
                             "\"https://pi.example/app\",\"expires\":" +
                             std::to_string(now + 900) + ",\"expired\":false,\"note\":\"\"}}\n"));
  const struct {
    const char* lang;
    std::vector<std::string> lines;
  } cases[] = {
      {"zh_CN.UTF-8",
       {"本用户没有运行中的 Tallowmere Agent 启动器。\n", "等待绑定：绑定码 WINE-7Q2K，有效期至 ",
        "\n  状态：等待绑定，自 ", "\n  已绑定：否\n", "\n  绑定码：WINE-7Q2K\n",
        "\n  绑定页面：https://pi.example/app\n", "\n  绑定码到期："}},
      {"en_US.UTF-8",
       {"No Tallowmere Agent launcher runs for this user.\n", "Waiting to be claimed: code WINE-7Q2K, valid until ",
        "\n  State: waiting to be claimed since ", "\n  Claimed: no\n", "\n  Claim code: WINE-7Q2K\n",
        "\n  Claim page: https://pi.example/app\n", "\n  Code expires: "}},
  };
  std::vector<std::string> json;
  for (const auto& c : cases) {
    const ProcessResult r = run_in(c.lang, {"--status"});
    EXPECT_EQ(r.exit_code, 1) << c.lang << "\n" << describe(r);
    for (const std::string& line : c.lines) EXPECT_TRUE(r.out.contains(line)) << c.lang << ": " << line << "\n" << r.out;
    if (std::string(c.lang).starts_with("en")) {
      EXPECT_FALSE(has_cjk(r.out)) << r.out;
    }
    const ProcessResult as_json = run_in(c.lang, {"--status", "--json"});
    EXPECT_TRUE(as_json.out.contains("{\"launcher_running\":false,\"stale\":false,\"healthy\":false,\"status\":{"))
        << c.lang << "\n"
        << describe(as_json);
    json.push_back(as_json.out);
  }
  EXPECT_EQ(json.front(), json.back());
}

TEST_F(LauncherLanguageWine, HelpInTheDisplayLanguage) {
  const ProcessResult zh = run_in("zh_CN.UTF-8", {"--help"});
  EXPECT_EQ(zh.exit_code, 0) << describe(zh);
  for (const char* part :
       {"通知区域图标显示 Agent 的状态、绑定码和菜单", "  -log-dir string\n    \t日志文件夹（默认 \"",
        "  -no-tray\n    \t不显示通知区域图标\n", "仅供测试的环境变量：", "的用法：\n"}) {
    EXPECT_TRUE(zh.err.contains(part)) << part << "\n" << zh.err;
  }
  EXPECT_FALSE(zh.err.contains("notification-area")) << zh.err;

  const ProcessResult en = run_in("en_US.UTF-8", {"--help"});
  EXPECT_EQ(en.exit_code, 0) << describe(en);
  for (const char* part :
       {"A notification-area icon shows the agent's state", "  -log-dir string\n    \tthe log folder (default \"",
        "Environment variables for tests only:", "Usage of "}) {
    EXPECT_TRUE(en.err.contains(part)) << part << "\n" << en.err;
  }
  EXPECT_FALSE(has_cjk(en.err)) << en.err;

  // The parser's line stays as it is; the usage after it is the owner's.
  const ProcessResult wrong = run_in("zh_CN.UTF-8", {"-claim=false"});
  EXPECT_EQ(wrong.exit_code, 2) << describe(wrong);
  EXPECT_TRUE(wrong.err.contains("flag provided but not defined: -claim\n")) << wrong.err;
  EXPECT_TRUE(wrong.err.contains("日志文件夹")) << wrong.err;
}

// What Wine lets the checks read is the same in both languages (no wsl.exe,
// no power plan), so the words alone differ; the JSON keeps its ids and
// verdicts. The report: its headings and verdicts in the language, its
// values as they are, and the version line from GetVersionEx, which Wine set
// to Windows 10 answers with 6.2 to a program without a manifest that names
// Windows 10 (as Windows does) and with 10.0 to ours.
TEST_F(LauncherLanguageWine, ChecksAndReportInTheDisplayLanguage) {
  TempDir scratch;
  const std::string app_defaults = "HKCU\\Software\\Wine\\AppDefaults\\tallowmere-agentw.exe";
  ASSERT_EQ(launcher.run_other({"reg", "add", app_defaults, "/v", "Version", "/d", "win10", "/f"}).exit_code, 0);
  struct Restored {
    WineAgent& launcher;
    std::string key;
    ~Restored() { launcher.run_other({"reg", "delete", key, "/f"}); }
  } restored{launcher, app_defaults};
  const struct {
    const char* lang;
    std::vector<std::string> checks;       // parts of --checks
    std::string json;                      // a part of --checks --json
    std::vector<std::string> report;       // parts of the report
    std::vector<std::string> not_in_report;
  } cases[] = {
      {"zh_CN.UTF-8",
       {"问题  wsl：未安装 WSL", "\n未知  sleep：电源计划无法读取：PowerGetActiveScheme: ", "\n    解决办法："},
       R"({"id":"sleep","verdict":"unknown","summary":"电源计划无法读取：PowerGetActiveScheme: )",
       {"Tallowmere Agent 诊断报告\n写于 ", "（本机当地时间）。\n", "\n== 检查 ==\n", "\n问题  wsl：未安装 WSL",
        "\n== 版本 ==\ntallowmere-agentw.exe 0.1.1\n", " 10.0 build ",
        "\n== 状态 ==\n本用户没有运行中的 Tallowmere Agent 启动器。\n", "：文件不存在（Agent 尚未注册）\n",
        "\n== 端口 31400-31409 上监听的 TCP 套接字 ==\n", "\n== wsl -l -v ==\n未找到\n",
        "\n== 日志：最后 200 行 ==\n", "：尚无日志\n"},
       {"could not be read", "fix:", "Checks", "not found", "nothing logged", "listening"}},
      {"en_US.UTF-8",
       {"problem  wsl: WSL is not installed", "\nunknown  sleep: The power plan could not be read: ", "\n    fix: "},
       R"({"id":"sleep","verdict":"unknown","summary":"The power plan could not be read: PowerGetActiveScheme: )",
       {"Tallowmere Agent diagnostics report\nWritten ", "\n== Checks ==\n", "\nproblem  wsl: WSL is not installed",
        "\n== Versions ==\ntallowmere-agentw.exe 0.1.1\n", " 10.0 build ",
        "\n== State ==\nNo Tallowmere Agent launcher runs for this user.\n", "\n== wsl -l -v ==\nnot found\n",
        "\n== Log: the last 200 lines ==\n", ": nothing logged yet\n"},
       {}},
  };
  for (const auto& c : cases) {
    const ProcessResult checks = run_in(c.lang, {"--checks"});
    for (const std::string& part : c.checks) EXPECT_TRUE(checks.out.contains(part)) << c.lang << ": " << part << "\n" << checks.out;
    const ProcessResult json = run_in(c.lang, {"--checks", "--json"});
    EXPECT_TRUE(json.out.contains(c.json)) << c.lang << "\n" << describe(json);

    const std::string file = scratch.file(std::string(c.lang) + ".txt");
    const ProcessResult written = run_in(c.lang, {"--diagnostics", windows_path(file)});
    ASSERT_EQ(written.exit_code, 0) << c.lang << "\n" << describe(written);
    const std::string report = lf_text(read_text(file), file);
    for (const std::string& part : c.report) EXPECT_TRUE(report.contains(part)) << c.lang << ": " << part << "\n" << report;
    for (const std::string& part : c.not_in_report) EXPECT_FALSE(report.contains(part)) << c.lang << ": " << part << "\n" << report;
    if (std::string(c.lang).starts_with("en")) {
      EXPECT_FALSE(has_cjk(report)) << report;
      EXPECT_FALSE(has_cjk(checks.out)) << checks.out;
    }
  }
}

// This build has no release key: the check fails at once, in the owner's
// words, and agent.log says so in Chinese whatever the owner's language.
TEST_F(LauncherLanguageWine, UpdateLinesInTheDisplayLanguage) {
  const struct {
    const char* lang;
    std::string line;
  } cases[] = {
      {"zh_CN.UTF-8", "更新检查失败：本版本未启用更新（没有发布公钥）\n"},
      {"en_US.UTF-8", "Update check failed: updates are turned off in this build (no release key)\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run_in(c.lang, {"--check-update"});
    EXPECT_EQ(r.exit_code, 3) << c.lang << "\n" << describe(r);
    EXPECT_EQ(r.out, c.line) << c.lang << "\n" << describe(r);
    const std::string log = lf_text(read_text(launcher.local_data() + "/logs/agent.log"), "agent.log");
    EXPECT_TRUE(log.ends_with("  更新检查失败：本版本未启用更新（没有发布公钥）\n")) << c.lang << "\n" << log;
  }
}

}  // namespace
}  // namespace tallowmere::testing

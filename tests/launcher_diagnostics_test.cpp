// The diagnostics report: what it masks and leaves out, the node ports'
// listeners, the agent's files, and its bound.
#include "launcher/diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/config.hpp"
#include "launcher/node_checks.hpp"
#include "launcher/texts.hpp"
#include "support/language_guard.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_text.hpp"

namespace tallowmere::launcher {
namespace {

using testing::TempDir;
using testing::lf_text;
using testing::write_text;

constexpr char kBom[] = "\xEF\xBB\xBF";

// Addresses are found by parsing what stands there, whatever is around it;
// versions and other numbers stay.
TEST(LauncherDiagnostics, MasksPublicAddresses) {
  const struct {
    const char* what;
    std::string text;
    std::string masked;
  } cases[] = {
      {"a public IPv4 address", "peer 203.0.113.7 refused", "peer [public IPv4] refused"},
      {"one with a port", "dial tcp 8.8.8.8:443: timeout", "dial tcp [public IPv4]:443: timeout"},
      {"with a port and a word after it", "dial 8.8.8.8:dns", "dial [public IPv4]:dns"},
      {"at the end of a sentence", "from 1.1.1.1.", "from [public IPv4]."},
      {"after a label and a colon", "ip:8.8.4.4 host:1.0.0.1", "ip:[public IPv4] host:[public IPv4]"},
      {"after an equals sign, before a comma", "addr=8.8.8.8,port=53", "addr=[public IPv4],port=53"},
      {"in brackets and quotes", "(8.8.8.8) [8.8.4.4] <1.1.1.1> '9.9.9.9' \"4.2.2.2\"",
       "([public IPv4]) [[public IPv4]] <[public IPv4]> '[public IPv4]' \"[public IPv4]\""},
      {"in a URL and as a network", "http://8.8.8.8/dns-query 8.8.8.0/24", "http://[public IPv4]/dns-query [public IPv4]/24"},
      {"against text that is not ASCII", "连接8.8.8.8失败：", "连接[public IPv4]失败："},
      {"a list", "x-forwarded-for: 8.8.8.8, 1.1.1.1", "x-forwarded-for: [public IPv4], [public IPv4]"},
      {"private, loopback, link-local, shared and unspecified stay",
       "10.1.2.3 172.16.0.1 172.31.255.255 192.168.1.20 127.0.0.1 169.254.1.1 100.64.0.1 0.0.0.0",
       "10.1.2.3 172.16.0.1 172.31.255.255 192.168.1.20 127.0.0.1 169.254.1.1 100.64.0.1 0.0.0.0"},
      {"next to the private ranges", "172.32.0.1 192.169.0.1 100.128.0.1", "[public IPv4] [public IPv4] [public IPv4]"},
      {"docker's port mappings", "0.0.0.0:31401->31401/tcp, [::]:31401->31401/tcp",
       "0.0.0.0:31401->31401/tcp, [::]:31401->31401/tcp"},
      {"a global IPv6 address", "via 2001:db8:85a3::8a2e:370:7334 and [2a00:1450::1]:443",
       "via [public IPv6] and [[public IPv6]]:443"},
      {"IPv6 in capitals, in full, with a zone or a prefix length",
       "2001:DB8::1 2001:0db8:0000:0000:0000:0000:0000:0001 2001:db8::1%eth0 2001:db8::/32",
       "[public IPv6] [public IPv6] [public IPv6]%eth0 [public IPv6]/32"},
      {"IPv6 after a label, and before a colon", "ip:2001:db8::1 dial [2001:db8::2]: 2001:db8::3: refused",
       "ip:[public IPv6] dial [[public IPv6]]: [public IPv6]: refused"},
      {"local IPv6 addresses stay", "::1 fe80::1 fd00::5 :: fe80::1%12", "::1 fe80::1 fd00::5 :: fe80::1%12"},
      {"IPv4 written as IPv6", "::ffff:203.0.113.9 ::ffff:192.168.0.1 ::8.8.8.8",
       "[public IPv6] ::ffff:192.168.0.1 [public IPv6]"},
      {"NAT64 of a public address, in either form", "64:ff9b::8.8.8.8 64:ff9b::808:808",
       "[public IPv6] [public IPv6]"},
      {"NAT64 of a private address", "64:ff9b::10.0.0.1", "64:ff9b::10.0.0.1"},
      {"a network's own NAT64 prefix", "64:ff9b:1::a00:1", "[public IPv6]"},
      {"times, versions and names are no addresses",
       "13:00:05  Docker version 24.0.7, build afdd53b; std::string 1.2.3 v10.0.19045.3803",
       "13:00:05  Docker version 24.0.7, build afdd53b; std::string 1.2.3 v10.0.19045.3803"},
      {"the WSL kernel's version, as Docker and WSL print it",
       " Kernel Version:   5.15.133.1-microsoft-standard-WSL2\nKernel version: 5.15.133.1-1\nWSL version: 2.0.14.0",
       " Kernel Version:   5.15.133.1-microsoft-standard-WSL2\nKernel version: 5.15.133.1-1\nWSL version: 2.0.14.0"},
      {"numbers that are not quads", "1.2.3.4.5 256.1.1.1 01.2.3.4 1.2.3.4x", "1.2.3.4.5 256.1.1.1 01.2.3.4 1.2.3.4x"},
      {"MAC addresses and hashes", "aa:bb:cc:dd:ee:ff sha256:8d969eef6ecad3c2",
       "aa:bb:cc:dd:ee:ff sha256:8d969eef6ecad3c2"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask(c.text, {}), c.masked) << c.what;
}

// What the report knows to be secret is masked wherever it appears.
TEST(LauncherDiagnostics, MasksKnownSecretsAndTheProfileFolder) {
  const Secrets secrets{.claim_codes = {"AB12CD34", "", "ab"},
                        .hidden = {"tok-5f3a9c0e71", "pa55"},
                        .profile_dirs = {"C:\\Users\\Alice", "C:\\Users\\ALICE~1\\"}};
  const struct {
    const char* what;
    std::string text;
    std::string masked;
  } cases[] = {
      {"a known claim code anywhere, in any case", "code AB12CD34 or ab12cd34!", "code [claim code] or [claim code]!"},
      {"every Claim code line, known or not", "13:00:01    Claim code: OLDCODE9\n13:00:01    Open:       x\n",
       "13:00:01    Claim code: [claim code]\n13:00:01    Open:       x\n"},
      {"the agent token that a service echoed", "13:00:02  心跳失败：401 unknown token \"tok-5f3a9c0e71\" (tok-5f3a9c0e71)",
       "13:00:02  心跳失败：401 unknown token \"[secret]\" ([secret])"},
      {"the server's password", "https://user:pa55@pi.example", "https://user:[secret]@pi.example"},
      {"the profile folder, in each spelling and case",
       "C:\\Users\\Alice\\AppData\\Local\\Tallowmere c:/users/alice/x \"C:\\\\Users\\\\Alice\\\\y\" C:\\Users\\Alice",
       "%USERPROFILE%\\AppData\\Local\\Tallowmere %USERPROFILE%/x \"%USERPROFILE%\\\\y\" %USERPROFILE%"},
      {"its short form", "TEMP=C:\\Users\\ALICE~1\\AppData\\Local\\Temp", "TEMP=%USERPROFILE%\\AppData\\Local\\Temp"},
      {"another user's folder that begins alike", "C:\\Users\\Alice2 C:\\Users\\Alice.old C:\\Users\\Aliceé",
       "C:\\Users\\Alice2 C:\\Users\\Alice.old C:\\Users\\Aliceé"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask(c.text, secrets), c.masked) << c.what;
}

TEST(LauncherDiagnostics, TellsLocalOnlyListenersApart) {
  const std::vector<Listener> listeners = {
      {31400, "127.0.0.1"}, {31401, "0.0.0.0"},     {31402, "::1"},     {31402, "127.0.0.1"}, {31403, "::"},
      {31403, "127.0.0.1"}, {31404, "192.168.1.5"}, {31399, "0.0.0.0"}, {31410, "0.0.0.0"},
  };
  const std::string text = listeners_section(listeners);
  const char* expected[] = {
      "31400  127.0.0.1  listening on this PC only — not reachable from other computers\n",
      "31401  0.0.0.0  listening\n",
      "31402  127.0.0.1, ::1  listening on this PC only — not reachable from other computers\n",
      "31403  127.0.0.1, ::  listening\n",
      "31404  192.168.1.5  listening\n",
      "31405  not listening\n",
      "31409  not listening\n",
  };
  for (const char* line : expected) EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  EXPECT_EQ(text.find("31399"), std::string::npos) << text;
  EXPECT_EQ(text.find("31410"), std::string::npos) << text;
}

TEST(LauncherDiagnostics, ConfigWithoutTokenAndKey) {
  TempDir dir;
  const std::string path = dir.file("agent.json");
  ASSERT_TRUE(write_text(path, R"({
  "server": "https://user:secret@pi.example/api/v1",
  "device_uid": "tm-0123",
  "device_id": 7,
  "agent_token_sealed": "U0VBTEVEVE9LRU4=",
  "command_public_key": "S0VZS0VZS0VZ",
  "name": "Office"
})"));
  const std::string text = config_section(path);
  for (const char* kept :
       {"\"device_uid\": \"tm-0123\"", "\"device_id\": 7", "\"name\": \"Office\"",
        "https://user:xxxxx@pi.example/api/v1", "sealed agent token: present", "command key: present"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
  }
  for (const char* secret : {"U0VBTEVEVE9LRU4=", "S0VZS0VZS0VZ", "secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
  }

  EXPECT_NE(config_section(dir.file("missing.json")).find("no such file"), std::string::npos);
  // A file that does not read is not shown at all: it may hold anything.
  ASSERT_TRUE(write_text(path, "{\"agent_token_sealed\": \"U0VBTEVEVE9LRU4=\", oops"));
  const std::string broken = config_section(path);
  EXPECT_NE(broken.find("does not read"), std::string::npos) << broken;
  EXPECT_EQ(broken.find("U0VBTEVEVE9LRU4="), std::string::npos) << broken;
}

TEST(LauncherDiagnostics, LogTailAcrossRotation) {
  TempDir dir;
  std::string older;
  for (int i = 0; i < 150; ++i) older += "old " + std::to_string(i) + "\n";
  // agent.log as the launcher writes it now (a byte order mark, CRLF), the
  // older file as an earlier version did (line feeds only).
  std::string current = kBom;
  for (int i = 0; i < 100; ++i) current += "new " + std::to_string(i) + "\r\n";
  current += std::string(3000, 'x') + "\x1b[2J\r\n";
  ASSERT_TRUE(write_text(dir.file("agent.log.1"), older));
  ASSERT_TRUE(write_text(dir.file("agent.log"), current));
  const std::string text = log_section(dir.path(), 200);
  // 101 lines of agent.log, then the newest 99 of agent.log.1 before them.
  EXPECT_TRUE(text.starts_with("old 51\n")) << text.substr(0, 40);
  EXPECT_NE(text.find("old 149\nnew 0\n"), std::string::npos);
  EXPECT_EQ(text.find("old 50\n"), std::string::npos);
  EXPECT_NE(text.find(std::string(2048, 'x') + " [line cut]\n"), std::string::npos) << "a long line is cut";
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos) << "CR shown as a control character";
  EXPECT_EQ(text.find(kBom), std::string::npos);

  TempDir empty;
  EXPECT_NE(log_section(empty.path(), 200).find("nothing logged yet"), std::string::npos);
}

TEST(LauncherDiagnostics, ToolOutputAsText) {
  const struct {
    const char* what;
    std::string output;
    std::string text;
  } cases[] = {
      {"UTF-8 with CRLF", "NAME   STATE\r\nUbuntu Running\r\n", "NAME   STATE\nUbuntu Running\n"},
      {"UTF-16LE as wsl writes it",
       std::string("\xFF\xFE"
                   "N\0A\0M\0E\0\r\0\n\0*\0 \0\xE9\0",
                   20),
       "NAME\n* é"},
      {"a surrogate pair", std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_text(c.output), c.text) << c.what;
  const std::string big = tool_text(std::string(100 * 1024, 'd'));
  EXPECT_LT(big.size(), 65 * 1024u);
  EXPECT_TRUE(big.ends_with("[output cut at 64 KiB]\n"));
}

TEST(LauncherDiagnostics, WholeReport) {
  testing::ZoneGuard zone("UTC0");
  TempDir dir;
  ASSERT_TRUE(write_text(
      dir.file("agent.json"),
      R"({"server":"https://pi.example/api/v1","agent_token_sealed":"U0VBTEVE","command_public_key":"S0VZ"})"));
  ASSERT_TRUE(write_text(dir.file("agent.log"), "13:00:01    Claim code: AB12CD34\n13:00:02  peer 203.0.113.7\n"));
  DiagnosticsSources sources{
      .checks = "problem  ports_bound: Ports 31400 listen on this PC only\n",
      .versions = {"tallowmere-agentw.exe 0.1.1", "Windows 10.0 build 19045"},
      .state = "Waiting to be claimed: code AB12CD34\n",
      .config_path = dir.file("agent.json"),
      .log_dir = dir.path(),
      .listeners = {{31400, "127.0.0.1"}},
      .listeners_unread = "",
      .tools = {{"docker version", "Server: 24.0.7\n"}, {"wsl -l -v", "not found"}},
      .claim_codes = {"AB12CD34"},
      .profile_dirs = {},
  };
  const std::string report = lf_text(diagnostics_report(sources, 1765890000));
  for (const char* part : {"Written 2025-12-16 13:00:00", "== Versions ==\ntallowmere-agentw.exe 0.1.1\n",
                           "== State ==\nWaiting to be claimed: code [claim code]\n", "== agent.json ==\n",
                           "== TCP listeners on ports 31400-31409 ==\n31400  127.0.0.1  listening on this PC only",
                           "== docker version ==\nServer: 24.0.7\n", "== wsl -l -v ==\nnot found\n",
                           "== Log: the last 200 lines ==\n", "peer [public IPv4]"}) {
    EXPECT_NE(report.find(part), std::string::npos) << part << " in\n" << report;
  }
  EXPECT_LT(report.find("\n== Checks ==\nproblem  ports_bound: "), report.find("\n== Versions ==")) << report;
  for (const char* secret : {"AB12CD34", "U0VBTEVE", "S0VZ", "203.0.113.7"}) {
    EXPECT_EQ(report.find(secret), std::string::npos) << secret << " in\n" << report;
  }

  sources.listeners_unread = "GetExtendedTcpTable(IPv6): 50";
  EXPECT_NE(lf_text(diagnostics_report(sources, 1765890000))
                .find("== TCP listeners on ports 31400-31409 ==\ncould not be read: GetExtendedTcpTable(IPv6): 50\n"),
            std::string::npos);

  // Bounded, and cut between whole UTF-8 sequences.
  std::string wide_text;
  for (int i = 0; i < 30 * 1024; ++i) wide_text += "é";
  sources.tools.assign(40, {"docker ps -a", wide_text});
  const std::string big = diagnostics_report(sources, 1765890000);
  EXPECT_LE(big.size(), kReportLimit);
  EXPECT_TRUE(big.ends_with("\r\n[the report is cut here: it reached 1 MiB]\r\n"));
  EXPECT_FALSE(lf_text(big).empty());
  const std::string before_note = big.substr(0, big.rfind("\r\n[the report"));
  EXPECT_NE(static_cast<unsigned char>(before_note.back()), 0xC3) << "a sequence cut in half";
}

// One small report whole, in each language: the headings, verdicts and
// notes in the owner's language; the values, the program's output and the
// agent's own log lines as they are; no line in both languages beyond those.
TEST(LauncherDiagnostics, ReportInTheOwnersLanguage) {
  testing::ZoneGuard zone("UTC0");
  TempDir dir;
  ASSERT_TRUE(write_text(dir.file("agent.log"), std::string(kBom) +
                                                    "13:00:01  注册成功，设备已创建\r\n"
                                                    "13:00:01    Claim code: ZZ99YY88\r\n"
                                                    "13:00:02  heartbeat ok · node=true docker=true ports=1/10 lag=0\r\n"));
  const std::string ports_lines_en =
      "31400  127.0.0.1  listening on this PC only — not reachable from other computers\n"
      "31401  0.0.0.0  listening\n";
  std::string not_listening_en, not_listening_zh;
  for (int port = 31402; port <= 31409; ++port) {
    not_listening_en += std::to_string(port) + "  not listening\n";
    not_listening_zh += std::to_string(port) + "  未在监听\n";
  }
  const struct {
    Language language;
    std::string expected;  // {dir} for the scratch folder
  } cases[] = {
      {Language::english,
       "Tallowmere Agent diagnostics report\n"
       "Written 2025-12-16 13:00:00 (this PC's local time).\n"
       "Public IP addresses, claim codes, the agent token and the profile folder are masked; the sealed token and "
       "the command key are left out.\n"
       "\n== Checks ==\n"
       "problem  wsl: WSL is not installed: Docker Desktop's WSL 2 backend needs it\n"
       "    fix: In an administrator PowerShell: wsl --install, then restart the PC.\n"
       "unknown  docker_access: Docker's engine is not running, so whether it lets this user in could not be tried\n"
       "    fix: Start Docker Desktop.\n"
       "ok  restart_pending: No restart is pending\n"
       "\n== Versions ==\ntallowmere-agentw.exe 0.1.1\nWindows 10.0 build 19045\n"
       "\n== State ==\nWaiting to be claimed: code [claim code]\n  Claim code: [claim code]\n"
       "\n== agent.json ==\n{dir}/agent.json: no such file (the agent has not registered yet)\n"
       "\n== TCP listeners on ports 31400-31409 ==\n" +
           ports_lines_en + not_listening_en +
           "\n== docker version ==\nServer: 24.0.7\n"
           "\n== Log: the last 200 lines ==\n"
           "13:00:01  注册成功，设备已创建\n"
           "13:00:01    Claim code: [claim code]\n"
           "13:00:02  heartbeat ok · node=true docker=true ports=1/10 lag=0\n"},
      {Language::chinese,
       "Tallowmere Agent 诊断报告\n"
       "写于 2025-12-16 13:00:00（本机当地时间）。\n"
       "公网 IP 地址、绑定码、Agent token 和用户文件夹已遮盖；加密保存的 token 和命令公钥未收入。\n"
       "\n== 检查 ==\n"
       "问题  wsl：未安装 WSL：Docker Desktop 的 WSL 2 后端需要它\n"
       "    解决办法：在以管理员身份运行的 PowerShell 中运行：wsl --install，然后重启本机。\n"
       "未知  docker_access：Docker 引擎未运行，因此无法试出它是否允许本用户访问\n"
       "    解决办法：请启动 Docker Desktop。\n"
       "正常  restart_pending：没有待完成的重启\n"
       "\n== 版本 ==\ntallowmere-agentw.exe 0.1.1\nWindows 10.0 build 19045\n"
       "\n== 状态 ==\n等待绑定：绑定码 [claim code]\n  绑定码：[claim code]\n"
       "\n== agent.json ==\n{dir}/agent.json：文件不存在（Agent 尚未注册）\n"
       "\n== 端口 31400-31409 上监听的 TCP 套接字 ==\n"
       "31400  127.0.0.1  只在本机监听——其他计算机无法访问\n"
       "31401  0.0.0.0  在监听\n" +
           not_listening_zh +
           "\n== docker version ==\nServer: 24.0.7\n"
           "\n== 日志：最后 200 行 ==\n"
           "13:00:01  注册成功，设备已创建\n"
           "13:00:01    Claim code: [claim code]\n"
           "13:00:02  heartbeat ok · node=true docker=true ports=1/10 lag=0\n"},
  };
  for (const auto& c : cases) {
    const testing::LanguageGuard language(c.language);
    // The checks and the state as the launcher words them in this language;
    // the state names a code the report was not told of.
    const std::vector<Check> checks = {
        judge_wsl({WslState::missing, "", std::unexpected(std::string("not read"))}, false),
        judge_docker_access({true, EnginePipe::absent, GroupMembership::member}),
        judge_restart(RestartFacts{}),
    };
    const DiagnosticsSources sources{
        .checks = checks_text(checks),
        .versions = {"tallowmere-agentw.exe 0.1.1", "Windows 10.0 build 19045"},
        .state = say(Text::waiting_with_code, {"AB12CD34"}) + "\n  " + say(Text::claim_code_line, {"ZZ99YY88"}) + "\n",
        .config_path = dir.file("agent.json"),
        .log_dir = dir.path(),
        .listeners = {{31400, "127.0.0.1"}, {31401, "0.0.0.0"}},
        .listeners_unread = "",
        .tools = {{"docker version", "Server: 24.0.7\r\n"}},
        .claim_codes = {"AB12CD34"},
        .profile_dirs = {},
    };
    std::string expected = c.expected;
    expected.replace(expected.find("{dir}"), 5, dir.path());
    EXPECT_EQ(lf_text(diagnostics_report(sources, 1765890000)), expected);
  }
}

// The report unseals the agent token to mask it: a service that echoes it
// puts it into the log, and it must not leave the PC from there.
TEST(LauncherDiagnostics, ReportMasksTheSecretsOfAgentJson) {
  TempDir dir;
  agent::Config config;
  config.Server = "https://owner:pa55%2Fword@pi.example/api/v1";
  ASSERT_TRUE(config.SetToken("tok-5f3a9c0e71"));
  ASSERT_TRUE(agent::SaveConfig(dir.file("agent.json"), config));
  EXPECT_EQ(config_secrets(dir.file("agent.json")),
            (std::vector<std::string>{"tok-5f3a9c0e71", "pa55/word", "pa55%2Fword"}));
  EXPECT_EQ(config_secrets(dir.file("missing.json")), std::vector<std::string>{});

  ASSERT_TRUE(write_text(dir.file("agent.log"),
                         "13:00:02  心跳失败：服务端返回 401：token tok-5f3a9c0e71 unknown\n"
                         "13:00:03  读取命令失败：Get https://owner:pa55%2Fword@pi.example: refused\n"
                         "13:00:04  C:\\Users\\alice\\AppData\\Local\\Tallowmere\\logs\n"));
  const DiagnosticsSources sources{
      .checks = "",
      .versions = {},
      .state = "",
      .config_path = dir.file("agent.json"),
      .log_dir = dir.path(),
      .listeners = {},
      .listeners_unread = "",
      .tools = {},
      .claim_codes = {},
      .profile_dirs = {"C:\\Users\\alice"},
  };
  const std::string report = lf_text(diagnostics_report(sources, 1765890000));
  for (const char* part : {"token [secret] unknown", "https://owner:[secret]@pi.example",
                           "%USERPROFILE%\\AppData\\Local\\Tallowmere\\logs"}) {
    EXPECT_NE(report.find(part), std::string::npos) << part << " in\n" << report;
  }
  for (const char* secret : {"tok-5f3a9c0e71", "pa55", "alice"}) {
    EXPECT_EQ(report.find(secret), std::string::npos) << secret << " in\n" << report;
  }
}

}  // namespace
}  // namespace tallowmere::launcher

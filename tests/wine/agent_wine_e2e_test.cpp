// The Windows build (tallowmere-agent.exe) run under Wine against loopback
// services on this Linux machine: the same requests as the Linux build, the
// token sealed by DPAPI, signed commands with a fake docker.exe and
// tasklist.exe first on the search path, a hanging docker killed with its
// child, Ctrl+C, an untrusted certificate and a proxy from the environment.
//
// What Wine cannot show, and what is done instead:
// - DPAPI under Wine does not bind a blob to the machine: the blob's form and
//   its round trip through agent.json are checked, not its protection.
// - Wine's own tasklist prints nothing: a fake one answers instead.
// - A Linux SIGTERM ends a Wine process without calling its console handler,
//   and no console close event can be sent to it from here, so of the
//   console's events only Ctrl+C (a Linux SIGINT, which Wine delivers as
//   CTRL_C_EVENT) is tested. Logoff and shutdown reach a program that loads
//   user32 as window messages, which "wineboot --end-session" sends as
//   Windows does.
// - The PC's time zone under Wine is the one the Unix TZ of the program names.
// - Exit statuses keep only their low 8 bits (all of ours fit).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "project_version.hpp"
#include "support/agent_session.hpp"
#include "support/eventually.hpp"
#include "support/gzip_pieces.hpp"
#include "support/node_ports.hpp"
#include "support/http_test_server.hpp"
#include "support/process_table.hpp"
#include "support/scripted_service.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "wine_agent.hpp"

namespace tallowmere::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Reply;
using testkit::Request;
using testkit::ScriptedService;
using testkit::SigningKey;
using Lines = std::vector<std::string>;

// The registration body with its device UID, which each run makes anew,
// replaced by "UID".
std::string mask_uid(const std::string& body) {
  static const std::regex uid("tm-[0-9a-f]{32}");
  return std::regex_replace(body, uid, "UID");
}

std::string json_field(const std::string& file, const std::string& key) {
  const std::regex field("\n  \"" + key + "\": \"([^\"]*)\"");
  std::smatch found;
  return std::regex_search(file, found, field) ? found[1].str() : "";
}

std::string base64_decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const auto at = alphabet.find(c);
    if (at == std::string::npos) break;
    bits = (bits << 6) | static_cast<unsigned>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

class WineE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(fs::path(agent.config_path()).parent_path());
    service.script("POST", kHeartbeat, {{200, "{}"}});
    service.script("GET", kCommands, {{200, R"({"commands":[]})"}});
  }
  void TearDown() override { fs::remove_all(fs::path(agent.config_path()).parent_path()); }

  void serve_registration(const std::string& status = "pending") {
    service.script("POST", kRegister, {{200, registration_reply(key.public_base64(), status)}});
  }

  WineAgent agent;
  SigningKey key;
  ScriptedService service;
  TempDir scratch;
};

TEST_F(WineE2E, FirstPassSendsWhatTheLinuxBuildSends) {
  // The Linux build, same inputs, its own service.
  AgentSession linux_agent;
  linux_agent.service.script("POST", kRegister, {{200, registration_reply(key.public_base64())}});
  const std::int64_t linux_before = unix_now();
  const ProcessResult on_linux = linux_agent.run({"-server", linux_agent.server(), "-name", kName, "-mock", "-once"});
  const std::int64_t linux_after = unix_now();
  ASSERT_EQ(on_linux.exit_code, 0) << describe(on_linux);

  serve_registration();
  const std::int64_t before = unix_now();
  const ProcessResult r = agent.run({"-server", service.address(), "-name", kName, "-mock", "-once"});
  const std::int64_t after = unix_now();
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  // Redirected output is the UTF-8 bytes as they are; the claim expiry in
  // the time zone Wine takes from TZ.
  EXPECT_EQ(log_messages(r.out), (Lines{std::string("Registered device ") + kServiceUID + " (id=42)", "",
                                        std::string("  Claim code: ") + kClaimCode,
                                        "  Open:       " + service.address() + "/app",
                                        "  Expires:    2023-11-14 22:13:20", "", kMockHeartbeat}));

  const std::vector<Request> sent = service.requests();
  const std::vector<Request> linux_sent = linux_agent.service.requests();
  ASSERT_EQ(sent.size(), 3u);
  ASSERT_EQ(linux_sent.size(), 3u);
  const std::string made_uid = sent[0].body.substr(15, 35);
  EXPECT_TRUE(std::regex_match(made_uid, std::regex("tm-[0-9a-f]{32}"))) << sent[0].body;
  EXPECT_EQ(sent[0].body, R"({"device_uid":")" + made_uid + R"(","name":)" + kNameJson +
                              R"(,"platform":"windows","agent_version":")" + std::string(tallowmere::kProjectVersion) + R"("})");
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const Request& w = sent[i];
    const Request& l = linux_sent[i];
    EXPECT_EQ(w.method, l.method) << i;
    EXPECT_EQ(w.path, l.path) << i;
    EXPECT_EQ(w.authorization, l.authorization) << w.path;
    EXPECT_EQ(w.content_type, l.content_type) << w.path;
    EXPECT_EQ(w.user_agent, l.user_agent) << w.path;
    if (w.path == kHeartbeat) {
      EXPECT_EQ(mask_capture_time(w.body, before, after), mask_capture_time(l.body, linux_before, linux_after));
      EXPECT_EQ(mask_capture_time(w.body, before, after), kMockSnapshot);
    } else {
      EXPECT_EQ(mask_uid(w.body), mask_uid(l.body)) << w.path;
    }
  }
  EXPECT_EQ(sent[0].user_agent, "Tallowmere-Agent/" + std::string(tallowmere::kProjectVersion));
  EXPECT_FALSE(sent[0].authorization.has_value());
  EXPECT_EQ(sent[1].authorization, std::string("Bearer ") + kToken);

  // %AppData%\Tallowmere\agent.json, the Linux build's bytes but for the
  // server and the sealed token.
  const std::string file = read_text(agent.config_path());
  const std::string sealed = json_field(file, "agent_token_sealed");
  EXPECT_EQ(file, "{\n"
                  "  \"server\": \"" + service.address() + "\",\n"
                  "  \"device_uid\": \"" + kServiceUID + "\",\n"
                  "  \"device_id\": 42,\n"
                  "  \"agent_token_sealed\": \"" + sealed + "\",\n"
                  "  \"command_public_key\": \"" + key.public_base64() + "\",\n"
                  "  \"name\": " + kNameJson + ",\n"
                  "  \"interval_seconds\": 60\n"
                  "}");
  const std::string linux_file = linux_agent.config_text();
  std::string expected_from_linux = linux_file;
  expected_from_linux.replace(expected_from_linux.find(linux_agent.server()), linux_agent.server().size(),
                              service.address());
  const std::string linux_sealed = json_field(linux_file, "agent_token_sealed");
  expected_from_linux.replace(expected_from_linux.find(linux_sealed), linux_sealed.size(), sealed);
  EXPECT_EQ(file, expected_from_linux);

  // A DPAPI blob: version 1, then the provider (Windows writes the DPAPI
  // provider GUID; Wine writes a marker of its own there).
  const std::string blob = base64_decode(sealed);
  ASSERT_GE(blob.size(), 20u) << sealed;
  EXPECT_EQ(blob.substr(0, 4), std::string("\x01\0\0\0", 4));
  const std::string provider = blob.substr(4, 16);
  EXPECT_TRUE(provider == std::string("\xd0\x8c\x9d\xdf\x01\x15\xd1\x11\x8c\x7a\x00\xc0\x4f\xc2\x97\xeb", 16) ||
              provider == std::string("Wine Crypt32 ok\0", 16))
      << sealed;
  EXPECT_EQ(blob.find(kToken), std::string::npos);
  EXPECT_EQ(file.find(kToken), std::string::npos);

  // The next start unseals the stored token and presents it.
  const ProcessResult again = agent.run({"-claim=false", "-mock", "-once"});
  ASSERT_EQ(again.exit_code, 0) << describe(again);
  EXPECT_EQ(log_messages(again.out), Lines{kMockHeartbeat});
  const auto beats = service.requests("POST", kHeartbeat);
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(beats[1].authorization, std::string("Bearer ") + kToken);
  EXPECT_EQ(service.requests("POST", kRegister).size(), 1u);
  EXPECT_EQ(read_text(agent.config_path()), file);
}

// Real probes: docker.exe and tasklist.exe are fakes first on the search
// path; the node's port range is held by the test. One command is signed,
// one is tampered with after signing.
TEST_F(WineE2E, SignedRecheckRunsTheFakesAndATamperedCommandIsRefused) {
  const auto held = NodePorts::hold([](int port) { return port == 31402; });
  if (!held) GTEST_SKIP() << held.error();
  const std::string tools = scratch.file("工具");
  agent.install_fakes(tools);
  agent.path = {tools};
  ASSERT_TRUE(write_text(tools + "/version.out", "24.0.7\n"));
  ASSERT_TRUE(write_text(tools + "/ps.out", "testnet2|running\n"));
  ASSERT_TRUE(write_text(tools + "/inspect.out", "pi-node:testnet2\n"));
  ASSERT_TRUE(write_text(tools + "/exec.out", R"({"info":{"state":"Synced!","build":"19.6.0","ledger":{"num":100},)"
                                              R"("quorum":{"qset":{"ledger":103}}}})"));
  ASSERT_TRUE(write_text(tools + "/tasklist.csv", "\"System\",\"4\",\"Services\",\"0\",\"144 K\"\r\n"
                                                  "\"Pi Network.exe\",\"5120\",\"Console\",\"1\",\"98,304 K\"\r\n"));
  serve_registration("bound");
  service.script("GET", kCommands, {{200, R"({"commands":[)" + listed_command(key, 31, "recheck") + "," +
                                              listed_command(key, 32, "start_docker", "recheck") + "]}"}});
  service.script("POST", "/api/v1/agent/commands/31/result", {{200, "{}"}});
  service.script("POST", "/api/v1/agent/commands/32/result", {{200, "{}"}});

  // agent.json in a folder of its own given with -config, Chinese letters in its name.
  const std::string config = scratch.file("配置") + "/agent.json";
  const std::int64_t before = unix_now();
  const ProcessResult r = agent.run({"-server", service.address(), "-config", windows_path(config), "-once"});
  const std::int64_t after = unix_now();
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(log_messages(r.out),
            (Lines{std::string("Registered device ") + kServiceUID + " (id=42)",
                   "Device is already bound to a Pi account.", "heartbeat ok · node=true docker=true ports=1/10 lag=3",
                   "命令 #31 recheck 完成", "拒绝未验签命令 #32：命令签名验证失败"}));
  EXPECT_NE(json_field(read_text(config), "device_uid"), "") << "saved where -config says";
  EXPECT_FALSE(fs::exists(agent.config_path()));

  const std::string probed =
      R"({"captured_at":T,"node_online":true,"docker_ok":true,"pi_desktop_ok":true,"sync_lag":3,"ports":[)"
      R"({"port":31400,"listening":false},{"port":31401,"listening":false},{"port":31402,"listening":true},)"
      R"({"port":31403,"listening":false},{"port":31404,"listening":false},{"port":31405,"listening":false},)"
      R"({"port":31406,"listening":false},{"port":31407,"listening":false},{"port":31408,"listening":false},)"
      R"({"port":31409,"listening":false}],"protocol_version":"19.6.0","core_version":"pi-node:testnet2"})";
  const auto beats = service.requests("POST", kHeartbeat);
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(mask_capture_time(beats[0].body, before, after), probed);
  const auto done = service.requests("POST", "/api/v1/agent/commands/31/result");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(mask_capture_time(done[0].body, before, after), R"({"result":)" + probed + R"(,"status":"done"})");
  const auto refused = service.requests("POST", "/api/v1/agent/commands/32/result");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].body, R"({"error":"命令签名验证失败","status":"failed"})");

  // The heartbeat's probe, then the recheck's; nothing for the refused command.
  const std::string probe_calls =
      "[version][--format][{{.Server.Version}}]\n"
      "[ps][-a][--format][{{.Names}}|{{.State}}]\n"
      "[inspect][-f][{{.Config.Image}}][testnet2]\n"
      "[exec][testnet2][sh][-lc][curl -s --max-time 5 http://127.0.0.1:11626/info]\n"
      "[/FO][CSV][/NH]\n";
  EXPECT_EQ(read_text(tools + "/calls.log"), probe_calls + probe_calls);
}

// The version query hangs in a docker.exe that has started a child of its
// own; the Job object takes both at the query's 5 s limit.
TEST_F(WineE2E, HangingDockerIsKilledWithItsChildAtTheLimit) {
  const std::string tools = scratch.file("tools");
  agent.install_fakes(tools);
  agent.path = {tools};
  ASSERT_TRUE(write_text(tools + "/version.hang", "1"));
  ASSERT_TRUE(write_text(tools + "/ps.out", "testnet2|exited\n"));
  ASSERT_TRUE(write_text(tools + "/inspect.status", "1"));
  serve_registration("bound");

  auto running = agent.start({"-server", service.address(), "-name", "hang"});
  ASSERT_TRUE(eventually([&] { return !service.requests("GET", kCommands).empty(); }, 60s)) << running->out();
  const auto beats = service.requests("POST", kHeartbeat);
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_NE(beats[0].body.find(R"("node_online":false,"docker_ok":false)"), std::string::npos) << beats[0].body;
  EXPECT_TRUE(fs::exists(tools + "/version.pids")) << "the hung docker.exe started its child";
  // Each Windows process is a Linux process showing its Windows command line.
  const std::string marker = windows_path(tools) + "\\docker.exe";
  EXPECT_TRUE(eventually([&] { return processes_with(marker).empty(); }))
      << "docker.exe or its child still runs: " << processes_with(marker).size();

  running->signal(SIGINT);
  const Exit exit = running->wait(30s);
  EXPECT_EQ(exit.exit_code, 0) << running->out() << running->err();
}

// Ctrl+C while the loop waits for its next tick: a clean stop, status 0.
TEST_F(WineE2E, CtrlCDuringTheLoopEndsWithStatusZero) {
  serve_registration("bound");
  auto running = agent.start({"-server", service.address(), "-mock"});
  ASSERT_TRUE(running->await([](const std::string& out, const std::string&) {
    return out.find("heartbeat ok") != std::string::npos;
  }, 60s)) << running->out() << running->err();
  running->signal(SIGINT);
  const Exit exit = running->wait(30s);
  EXPECT_FALSE(exit.killed_at_limit);
  EXPECT_EQ(exit.exit_code, 0) << running->out() << running->err();
  EXPECT_EQ(running->err(), "");
  const Lines log = log_messages(running->out());
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[2], "Tallowmere Agent " + std::string(tallowmere::kProjectVersion));
  EXPECT_EQ(log[4], kMockHeartbeat);
}

// The command list gzip-compressed and written in pieces that each inflate
// to exactly 16 KiB: every piece fills the inflater's output buffer with no
// input left, which is not the end of the stream. The Windows build reads
// the list whole and runs its command, as the Linux build does.
TEST_F(WineE2E, GzipCommandListInPiecesIsReadWhole) {
  std::string commands = R"({"commands":[)" + listed_command(key, 31, "recheck") + "]";
  commands += std::string(3 * 16384 - commands.size() - 1, ' ') + "}";
  const auto pieces = compressed_pieces(commands, {.level = 6, .flush_every = 16384});
  ASSERT_EQ(pieces.size(), 3u);
  std::size_t compressed_size = 0;
  for (const auto& piece : pieces) compressed_size += piece.size();
  const std::string registration = registration_reply(key.public_base64(), "bound");
  TestServer server([&](const RecordedRequest& request) {
    const std::string line = request.request_line();
    if (line.starts_with("POST /api/v1/agents/register ")) return CannedReply{http_reply("200 OK", registration)};
    if (line.starts_with("GET /api/v1/agent/commands ")) {
      return CannedReply{.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
                                  "Content-Length: " + std::to_string(compressed_size) + "\r\nConnection: close\r\n\r\n",
                         .pieces = pieces};
    }
    return CannedReply{http_reply("200 OK", "{}")};
  });
  const auto results = [&server] {
    std::size_t count = 0;
    for (const RecordedRequest& request : server.requests()) {
      count += request.request_line().starts_with("POST /api/v1/agent/commands/31/result ") ? 1 : 0;
    }
    return count;
  };
  const Lines expected{std::string("Registered device ") + kServiceUID + " (id=42)",
                       "Device is already bound to a Pi account.", kMockHeartbeat, "命令 #31 recheck 完成"};

  AgentSession linux_agent;
  const ProcessResult on_linux = linux_agent.run({"-server", server.url(), "-mock", "-once"});
  ASSERT_EQ(on_linux.exit_code, 0) << describe(on_linux);
  EXPECT_EQ(log_messages(on_linux.out), expected) << "the Linux build";
  EXPECT_EQ(results(), 1u) << "the Linux build";

  const ProcessResult r = agent.run({"-server", server.url(), "-mock", "-once"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(log_messages(r.out), expected) << "the Windows build";
  EXPECT_EQ(results(), 2u) << "the Windows build";
}

// A tasklist that never ends is ended at its limit with what it started:
// the heartbeat goes out with the desktop application not running, and the
// log says why. The agent runs on, and Ctrl+C ends it cleanly.
TEST_F(WineE2E, AHangingTasklistIsEndedAtItsLimitAndTheHeartbeatGoesOut) {
  const std::string tools = scratch.file("tools");
  agent.install_fakes(tools);
  agent.path = {tools};
  // What the list would have said, had it ended.
  ASSERT_TRUE(write_text(tools + "/tasklist.csv", "\"Pi Network.exe\",\"5120\",\"Console\",\"1\",\"98,304 K\"\r\n"));
  ASSERT_TRUE(write_text(tools + "/tasklist.hang", "1"));
  serve_registration("bound");

  auto running = agent.start({"-server", service.address(), "-name", "hang"});
  ASSERT_TRUE(eventually_written(tools + "/tasklist.pids", 60s)) << running->out() << running->err();
  ASSERT_TRUE(eventually([&] { return !service.requests("POST", kHeartbeat).empty(); }, 60s))
      << running->out() << running->err();
  const auto beats = service.requests("POST", kHeartbeat);
  EXPECT_NE(beats[0].body.find("\"pi_desktop_ok\":false"), std::string::npos) << beats[0].body;
  const std::string timed_out = "tasklist 超时（5 秒），已终止；本次心跳按 Pi 桌面应用未运行上报";
  EXPECT_TRUE(eventually([&] {
    const auto lines = log_messages_so_far(running->out());
    return std::find(lines.begin(), lines.end(), timed_out) != lines.end();
  })) << running->out();
  // Each Windows process is a Linux process showing its Windows command line.
  const std::string marker = windows_path(tools) + "\\tasklist.exe";
  EXPECT_TRUE(eventually([&] { return processes_with(marker).empty(); }))
      << "tasklist.exe or its child still runs: " << processes_with(marker).size();

  running->signal(SIGINT);
  const Exit exit = running->wait(30s);
  EXPECT_FALSE(exit.killed_at_limit) << running->out();
  EXPECT_EQ(exit.exit_code, 0) << running->out() << running->err();
  EXPECT_EQ(running->err(), "");
}

// A console agent hears of the session's end (logoff, shutdown) through a
// hidden window of its own, and of a polite close ("taskkill" without /f):
// each stops it as Ctrl+C does. When a heartbeat is in flight, its logged
// failure shows that the agent's own clean exit ended it, not the
// termination that follows the session's end messages.
TEST_F(WineE2E, SessionEndAndCloseStopTheConsoleAgentCleanly) {
  struct Case {
    const char* what;
    std::vector<std::string> asked;  // run by wine beside the agent
    bool heartbeat_hangs;
  };
  const Case cases[] = {
      {"the session ends while it waits", {"wineboot", "--end-session"}, false},
      {"the session ends during a heartbeat", {"wineboot", "--end-session"}, true},
      {"closed while it waits", {"taskkill", "/im", "tallowmere-agent.exe"}, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(fs::path(agent.config_path()).parent_path());
    ScriptedService peer;
    serve_device(peer, key);
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    if (c.heartbeat_hangs) {
      peer.handle("POST", kHeartbeat, [&](const Request&) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, 60s, [&] { return released; });
        return Reply{200, "{}"};
      });
    }
    auto running = agent.start({"-server", peer.address(), "-mock"});
    const bool ready = c.heartbeat_hangs
                           ? eventually([&] { return !peer.requests("POST", kHeartbeat).empty(); }, 60s)
                           : running->await([](const std::string& out, const std::string&) {
                               return out.find("heartbeat ok") != std::string::npos;
                             }, 60s);
    ASSERT_TRUE(ready) << c.what << "\n" << running->out() << running->err();

    const ProcessResult asked = agent.run_other(c.asked);
    const Exit exit = running->wait(30s);
    {
      const std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
    EXPECT_EQ(asked.exit_code, 0) << c.what << "\n" << describe(asked);
    EXPECT_FALSE(exit.killed_at_limit) << c.what << ": still running";
    EXPECT_EQ(exit.exit_code, 0) << c.what << "\n" << running->out() << running->err();
    EXPECT_EQ(running->err(), "") << c.what;
    if (c.heartbeat_hangs) {
      EXPECT_NE(running->out().find("心跳失败（稍后重试）："), std::string::npos) << c.what << "\n" << running->out();
    }
  }
}

// The times shown to people follow the PC's time zone, which under Wine is
// the one the program's Unix TZ names. The C runtime reads the same TZ in
// a form of its own ("CST-8") and takes an IANA name for UTC.
TEST_F(WineE2E, LocalTimesFollowThePcsTimeZone) {
  struct Case {
    const char* zone;
    const char* expires;                // kClaimExpires there
    std::optional<int> offset_hours;  // all year, for the log's stamps
  };
  const Case cases[] = {
      {"Asia/Shanghai", "2023-11-15 06:13:20", 8},
      {"America/New_York", "2023-11-14 17:13:20", std::nullopt},  // standard time in November
      {"UTC", "2023-11-14 22:13:20", 0},
  };
  serve_registration();
  for (const Case& c : cases) {
    fs::remove_all(fs::path(agent.config_path()).parent_path());
    WineAgent zoned;
    zoned.env = {std::string("TZ=") + c.zone};
    const std::int64_t before = unix_now();
    const ProcessResult r = zoned.run({"-server", service.address(), "-mock", "-once"});
    const std::int64_t after = unix_now();
    ASSERT_EQ(r.exit_code, 0) << c.zone << "\n" << describe(r);
    EXPECT_NE(r.out.find(std::string("  Expires:    ") + c.expires + "\n"), std::string::npos) << c.zone << "\n" << r.out;
    if (!c.offset_hours) continue;
    std::set<std::string> clock_times;
    for (std::int64_t t = before; t <= after; ++t) {
      const std::time_t shifted = static_cast<std::time_t>(t + *c.offset_hours * 3600);
      std::tm tm{};
      ::gmtime_r(&shifted, &tm);
      char text[16];
      std::strftime(text, sizeof text, "%H:%M:%S", &tm);
      clock_times.insert(text);
    }
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(clock_times.contains(line.substr(0, 8))) << c.zone << ": " << line;
    }
  }
}

// A self-signed certificate is not in the Windows store: no request passes
// the handshake and nothing is saved.
TEST_F(WineE2E, UntrustedCertificateIsRefused) {
  TestServer tls([&](const RecordedRequest&) { return CannedReply{http_reply("200 OK", "{}"), false}; },
                 self_signed_identity());
  const ProcessResult r = agent.run({"-server", tls.url(), "-mock", "-once"});
  EXPECT_EQ(r.exit_code, 1) << describe(r);
  EXPECT_TRUE(r.err.starts_with("Tallowmere Agent: POST \"" + tls.url() + "/api/v1/agents/register\": ")) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(tls.requests().empty());
  EXPECT_FALSE(fs::exists(agent.config_path()));
}

// HTTP_PROXY from the environment carries every request to a host that is
// not loopback; the name is never resolved by the agent itself.
TEST_F(WineE2E, ProxyFromTheEnvironmentCarriesTheRequests) {
  const std::string registration = registration_reply(key.public_base64(), "bound");
  TestServer proxy([&](const RecordedRequest& request) {
    const std::string line = request.request_line();
    if (line.find("/api/v1/agents/register ") != std::string::npos) {
      return CannedReply{http_reply("200 OK", registration), false};
    }
    if (line.find("/api/v1/agent/commands ") != std::string::npos) {
      return CannedReply{http_reply("200 OK", R"({"commands":[]})"), false};
    }
    return CannedReply{http_reply("200 OK", "{}"), false};
  });
  agent.env = {"HTTP_PROXY=" + proxy.url()};
  const ProcessResult r = agent.run({"-server", "http://tallowmere.test/api/v1", "-mock", "-once"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  // Wine's WinHTTP names the default port in the absolute form; both forms
  // name the same resource.
  for (const RecordedRequest& request : proxy.requests()) {
    lines.push_back(std::regex_replace(request.request_line(), std::regex("^(\\w+ http://tallowmere\\.test):80/"), "$1/"));
  }
  EXPECT_EQ(lines, (Lines{"POST http://tallowmere.test/api/v1/agents/register HTTP/1.1",
                          "POST http://tallowmere.test/api/v1/agent/heartbeat HTTP/1.1",
                          "GET http://tallowmere.test/api/v1/agent/commands HTTP/1.1"}));
  EXPECT_EQ(json_field(read_text(agent.config_path()), "server"), "http://tallowmere.test/api/v1");
}

// Standard output that takes nothing from the start (a console paused by a
// selection, an unread pipe): heartbeats and polls go all the same, and
// Ctrl+C ends the agent with status 0.
TEST_F(WineE2E, BlockedStandardOutputHoldsUpNothing) {
  serve_registration("bound");
  auto running = agent.start_unread({"-server", service.address(), "-mock"}, UnreadOutput::Start::full);
  ASSERT_TRUE(running->started());
  EXPECT_TRUE(eventually([&] { return !service.requests("GET", kCommands).empty(); }, 60s))
      << "the run loop is held up";
  EXPECT_FALSE(service.requests("POST", kHeartbeat).empty());
  running->signal(SIGINT);  // Ctrl+C under Wine
  EXPECT_EQ(running->wait(30s), std::optional<int>(0)) << "the stop was not honoured";
}

// A second agent on the agent.json that an agent works on says which one
// and ends with status 1; -version takes no lock; once the first has
// stopped, the next one runs.
TEST_F(WineE2E, SecondAgentOnOneConfigIsRefused) {
  serve_registration("bound");
  auto first = agent.start({"-server", service.address(), "-mock"});
  ASSERT_TRUE(first->await([](const std::string& out, const std::string&) {
    return out.find("heartbeat ok") != std::string::npos;
  }, 60s)) << first->out() << first->err();

  const ProcessResult second = agent.run({"-server", service.address(), "-mock", "-once"});
  EXPECT_EQ(second.exit_code, 1) << describe(second);
  EXPECT_TRUE(std::regex_match(second.err, std::regex(R"(Tallowmere Agent: 另一个 Agent（进程 [0-9]+）正在使用 )"
                                                       R"([A-Z]:\\.*\\Tallowmere\\agent\.json；同一份配置同时只能运行一个 Agent\n)")))
      << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(agent.run({"-version"}).exit_code, 0);

  first->signal(SIGINT);
  EXPECT_EQ(first->wait(30s).exit_code, 0) << first->err();
  const ProcessResult next = agent.run({"-server", service.address(), "-mock", "-once"});
  EXPECT_EQ(next.exit_code, 0) << describe(next);
}

}  // namespace
}  // namespace tallowmere::testing

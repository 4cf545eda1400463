// What the launcher (tallowmere-agentw.exe) shows of its agent, under Wine:
// `--status --json` through a claim code, healthy heartbeats, a service that
// goes away and an agent that is killed; `--diagnostics` with every section
// and nothing secret; listeners on 127.0.0.1 and on all addresses told apart.
//
// What Wine cannot show: the icon itself and its balloons run headless here
// (no notification area without a desktop); the picture test below takes
// them under Xvfb. A real Docker Desktop and WSL: docker.exe is the tests'
// fake, and Wine has no wsl.exe, which the report must then call "not found".
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "support/agent_session.hpp"
#include "support/eventually.hpp"
#include "support/node_ports.hpp"
#include "support/process_table.hpp"
#include "support/scripted_service.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_text.hpp"
#include "wine_agent.hpp"

namespace tallowmere::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::ScriptedService;
using testkit::SigningKey;

constexpr auto kWait = 60s;
constexpr char kCode[] = "WINE-7Q2K";


class LauncherStatusWine : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(fs::path(agent.config_path()).parent_path());
    fs::remove_all(agent.local_data());
    tools_ = scratch_.file("tools");
    agent.install_fakes(tools_);
    // A node that is fine: Docker up, the node container running and in step.
    ASSERT_TRUE(write_text(tools_ + "/version.out", "24.0.7\n"));
    ASSERT_TRUE(write_text(tools_ + "/ps.out", "testnet2|running\n"));
    ASSERT_TRUE(write_text(tools_ + "/inspect.out", "pi-node:testnet2\n"));
    ASSERT_TRUE(write_text(tools_ + "/exec.out", R"({"info":{"state":"Synced!","build":"19.6.0","ledger":{"num":100},)"
                                                 R"("quorum":{"qset":{"ledger":100}}}})"));
    ASSERT_TRUE(write_text(tools_ + "/tasklist.csv", "\"Pi Network.exe\",\"5120\",\"Console\",\"1\",\"98,304 K\"\r\n"));
    launcher.path = {tools_};
    agent.path = {tools_};
  }
  void TearDown() override {
    for (const char* image : {"tallowmere-agentw.exe", "tallowmere-agent.exe"}) {
      ignore_error(agent.run_other({"taskkill", "/f", "/im", image}, 20s),
                   "only whatever a failed test left running in the prefix is killed");
    }
    fs::remove_all(fs::path(agent.config_path()).parent_path());
    fs::remove_all(agent.local_data());
  }

  /// `--status --json`'s output and exit status.
  ProcessResult status() const { return launcher.run({"--status", "--json"}, {}, 30s); }
  /// Waits until `--status --json` names `state`; the last answer.
  ProcessResult await_state(const std::string& state) const {
    ProcessResult last;
    ignore_error(eventually(
                     [&] {
                       last = status();
                       return last.out.contains("\"state\":\"" + state + "\"");
                     },
                     kWait),
                 "the last answer tells, in time or not");
    return last;
  }
  /// Names `service` in agent.json: the launcher gives its agent no -server.
  void store_server(const ScriptedService& service) const {
    fs::create_directories(fs::path(agent.config_path()).parent_path());
    ASSERT_TRUE(write_text(agent.config_path(), R"({"server":")" + service.address() + R"(/api/v1"})"));
  }
  std::string log() const { return read_text(logs_.file("agent.log")); }
  std::vector<std::string> log_dir_args() const { return {"--log-dir", windows_path(logs_.path())}; }

  WineAgent agent;
  WineAgent launcher{"tallowmere-agentw.exe"};
  SigningKey key;
  TempDir scratch_;
  TempDir logs_;
  std::string tools_;
};

TEST_F(LauncherStatusWine, StatusFollowsClaimHeartbeatsAServiceThatStopsAndAKilledAgent) {
  // On all addresses: ports on this PC only would be a problem of the checks.
  const auto held = NodePorts::hold([](int) { return true; }, 60s, [](int) { return true; });
  if (!held) GTEST_SKIP() << held.error();
  std::optional<ScriptedService> service(std::in_place);
  // A claim code that expires soon; the owner claims the PC meanwhile, so
  // the registration at its expiry answers "bound".
  const std::int64_t expires = unix_now() + 30;
  service->script(
      "POST", kRegister,
      {{200, std::string(R"({"device_id":42,"device_uid":")") + kServiceUID + R"(","status":"pending","claim_code":")" +
                 kCode + R"(","claim_expires_at":)" + std::to_string(expires) + R"(,"agent_token":")" + kToken +
                 R"(","command_public_key":")" + key.public_base64() + "\"}"},
       {200, registration_reply(key.public_base64(), "bound")}});
  service->script("POST", kHeartbeat, {{200, "{}"}});
  service->script("GET", kCommands, {{200, R"({"commands":[]})"}});
  // A stored server and no identity yet, as after the first run of the
  // console entry failed to register.
  ASSERT_NO_FATAL_FAILURE(store_server(*service));

  launcher.env = {"TALLOWMERE_LAUNCHER_INTERVAL=15s", "TALLOWMERE_LAUNCHER_BACKOFF=30s"};
  auto running = launcher.start(log_dir_args());

  ProcessResult claim = await_state("waiting_for_claim");
  EXPECT_EQ(claim.exit_code, 1) << describe(claim);
  EXPECT_TRUE(claim.out.contains(R"("launcher_running":true,"stale":false,"healthy":false)")) << describe(claim);
  EXPECT_TRUE(claim.out.contains(std::string(R"("claim":{"code":")") + kCode + R"(","address":")" + service->address() +
                                 R"(/app","expires":)" + std::to_string(expires)))
      << describe(claim);
  EXPECT_FALSE(claim.out.contains(kToken)) << "status.json holds no secret";
  EXPECT_FALSE(read_text(agent.local_data() + "/status.json").contains(kToken));

  // At the code's expiry the launcher registers once, learns that the PC
  // is claimed, and only then may the node be healthy.
  const ProcessResult healthy = await_state("healthy");
  EXPECT_EQ(healthy.exit_code, 0) << describe(healthy) << log();
  EXPECT_TRUE(healthy.out.contains(R"("ports_listening":10,"ports_total":10)")) << describe(healthy);
  EXPECT_TRUE(healthy.out.contains(R"("claimed":true)")) << describe(healthy);
  EXPECT_FALSE(healthy.out.contains(R"("claim":{)")) << "no code is offered for a claimed PC: " << describe(healthy);
  EXPECT_EQ(service->requests("POST", kRegister).size(), 2u) << log();
  const ProcessResult text = launcher.run({"--status"}, {}, 30s);
  EXPECT_EQ(text.exit_code, 0) << describe(text);
  EXPECT_TRUE(text.out.contains("Healthy: node online, Docker up, 10/10 ports listening\n")) << describe(text);

  // The service goes away: two intervals without a heartbeat.
  service.reset();
  const ProcessResult unreachable = await_state("service_unreachable");
  EXPECT_EQ(unreachable.exit_code, 1) << describe(unreachable) << log();
  EXPECT_TRUE(unreachable.out.contains(R"("summary":"Service unreachable since )")) << describe(unreachable);
  EXPECT_FALSE(unreachable.out.contains(R"("last_error":"")")) << "the agent's failure is shown: " << describe(unreachable);

  // The agent is killed: the launcher waits its back-off before the next start.
  const std::vector<int> agents =
      processes_with(windows_path(launcher.build() + "/tallowmere-agent.exe") + std::string(1, '\0') + "-claim");
  ASSERT_EQ(agents.size(), 1u) << log();
  ASSERT_EQ(::kill(agents.front(), SIGKILL), 0);
  const ProcessResult restarting = await_state("restarting");
  EXPECT_EQ(restarting.exit_code, 1) << describe(restarting);
  EXPECT_TRUE(restarting.out.contains(R"("summary":"Restarting the agent at )")) << describe(restarting);

  ASSERT_EQ(launcher.run_other({"taskkill", "/im", "tallowmere-agentw.exe"}).exit_code, 0);
  EXPECT_EQ(running->wait(30s).exit_code, 0) << log();
  const ProcessResult gone = launcher.run({"--status"}, {}, 30s);
  EXPECT_EQ(gone.exit_code, 1) << describe(gone);
  EXPECT_TRUE(gone.out.contains("No Tallowmere Agent launcher runs for this user.\n")) << describe(gone);
  EXPECT_TRUE(gone.out.contains("Its last state, written ")) << describe(gone);
}

// Two of the node's ports refuse: the heartbeat counts them, and the
// launcher's look at the TCP table (the host's, under Wine) names them.
TEST_F(LauncherStatusWine, PortsThatDoNotListenAreNamed) {
  // On all addresses: ports on this PC only would be a problem of the checks too.
  const auto held =
      NodePorts::hold([](int port) { return port != 31402 && port != 31405; }, 60s, [](int) { return true; });
  if (!held) GTEST_SKIP() << held.error();
  ScriptedService service;
  serve_device(service, key);
  ASSERT_NO_FATAL_FAILURE(store_server(service));
  auto running = launcher.start(log_dir_args());

  ProcessResult named;
  ignore_error(eventually(
                   [&] {
                     named = status();
                     return named.out.contains(R"("ports_not_listening":"31402, 31405")");
                   },
                   kWait),
               "the last answer tells, in time or not");
  EXPECT_TRUE(named.out.contains(R"("state":"needs_attention")")) << describe(named) << log();
  EXPECT_TRUE(named.out.contains(R"("ports_listening":8,"ports_total":10)")) << describe(named) << log();
  EXPECT_TRUE(named.out.contains(R"("summary":"Node needs attention: 31402, 31405 not listening")")) << describe(named);
  EXPECT_TRUE(named.out.contains(R"("restart_at":0,"ended_at_once")")) << "no restart is scheduled: " << describe(named);
  EXPECT_FALSE(named.out.contains("1970-")) << describe(named);
  const ProcessResult text = launcher.run({"--status"}, {}, 30s);
  EXPECT_TRUE(text.out.starts_with("Node needs attention: 31402, 31405 not listening\n")) << describe(text);

  ASSERT_EQ(launcher.run_other({"taskkill", "/im", "tallowmere-agentw.exe"}).exit_code, 0);
  EXPECT_EQ(running->wait(30s).exit_code, 0) << log();
}

// An agent that cannot read its agent.json ends at once, again and again:
// said in those words, with its last line.
TEST_F(LauncherStatusWine, AnAgentThatEndsAtOnceIsSaidSo) {
  fs::create_directories(fs::path(agent.config_path()).parent_path());
  ASSERT_TRUE(write_text(agent.config_path(), "{ not json"));
  launcher.env = {"TALLOWMERE_LAUNCHER_BACKOFF=30s"};
  auto running = launcher.start(log_dir_args());

  const ProcessResult ended = await_state("restarting");
  EXPECT_TRUE(ended.out.contains(R"("ended_at_once":true,"last_line":"Tallowmere Agent: )")) << describe(ended) << log();
  EXPECT_TRUE(ended.out.contains(R"("restart_at_local":")")) << describe(ended);
  const ProcessResult text = launcher.run({"--status"}, {}, 30s);
  EXPECT_TRUE(text.out.contains(": The agent stopped at once: see the last line of agent.log)\n")) << describe(text);
  EXPECT_TRUE(text.out.contains("\n  The agent's last line: Tallowmere Agent: ")) << describe(text);

  ASSERT_EQ(launcher.run_other({"taskkill", "/im", "tallowmere-agentw.exe"}).exit_code, 0);
  EXPECT_EQ(running->wait(30s).exit_code, 0) << log();
}

TEST_F(LauncherStatusWine, StatusWithoutAnyLauncher) {
  const ProcessResult r = status();
  EXPECT_EQ(r.exit_code, 1) << describe(r);
  EXPECT_EQ(r.out, "{\"launcher_running\":false,\"stale\":false,\"healthy\":false,\"status\":null}\n") << describe(r);
}

TEST_F(LauncherStatusWine, DiagnosticsReportHasEverySectionAndNoSecret) {
  // 31400 listens on 127.0.0.1 only, 31401 on all addresses; the rest refuse.
  const auto held =
      NodePorts::hold([](int port) { return port <= 31401; }, 60s, [](int port) { return port == 31401; });
  if (!held) GTEST_SKIP() << held.error();
  ScriptedService service;
  serve_device(service, key, "pending");
  ASSERT_EQ(agent.run({"-server", service.address(), "-once", "-mock"}).exit_code, 0);
  const std::string config = read_text(agent.config_path());
  const std::string sealed = config.substr(config.find("agent_token_sealed"), 60);
  ASSERT_TRUE(config.contains(key.public_base64())) << config;
  // The user's profile folder, as Windows programs see it.
  const ProcessResult echoed = launcher.run_other({"cmd", "/c", "echo %USERPROFILE%"});
  ASSERT_EQ(echoed.exit_code, 0) << describe(echoed);
  const std::string profile = echoed.out.substr(0, echoed.out.find_first_of("\r\n"));
  ASSERT_TRUE(profile.size() > 3 && profile[1] == ':') << describe(echoed);
  // The log holds a claim code, as the agent printed it, a public address,
  // the agent token as a service echoed it, and a path in the profile.
  ASSERT_TRUE(write_text(logs_.file("agent.log"), std::string("12:00:01    Claim code: ") + kClaimCode +
                                                      "\n12:00:02  心跳失败：dial 203.0.113.9:443\n" +
                                                      "12:00:03  心跳失败：401: unknown token " + kToken + "\n" +
                                                      "12:00:04  " + profile + "\\Desktop\\x.txt\n"));

  const std::string report = scratch_.file("报告.txt");
  const ProcessResult r =
      launcher.run({"--diagnostics", "--log-dir", windows_path(logs_.path()), windows_path(report)}, {}, 120s);
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(r.out.contains("Diagnostics report written to " + windows_path(report))) << describe(r);
  const std::string text = lf_text(read_text(report), report);
  for (const char* part :
       {"Tallowmere Agent diagnostics report\n",
        "== Checks ==\nproblem  ports_bound: Ports 31400 listen on this PC only (127.0.0.1 or ::1)",
        "\nunknown  sleep: The power plan could not be read: ", "== Versions ==\ntallowmere-agentw.exe 0.1.1\n",
        "tallowmere-agent.exe 0.1.1\n", "Windows", "== State ==\nNo Tallowmere Agent launcher runs for this user.\n",
        "== agent.json ==\n", "sealed agent token: present\ncommand key: present\n",
        "== TCP listeners on ports 31400-31409 ==\n",
        "31400  127.0.0.1  listening on this PC only — not reachable from other computers\n",
        "31401  0.0.0.0  listening\n", "31402  not listening\n", "== docker version ==\n24.0.7\n",
        "== docker ps -a ==\n", "== wsl -l -v ==\n", "== Log: the last 200 lines ==\n",
        "12:00:01    Claim code: [claim code]\n", "dial [public IPv4]:443", "unknown token [secret]\n",
        "12:00:04  %USERPROFILE%\\Desktop\\x.txt\n"}) {
    EXPECT_TRUE(text.contains(part)) << part << " in\n" << text;
  }
  for (const std::string& secret : {std::string(kToken), key.public_base64(), std::string(kClaimCode),
                                    std::string("203.0.113.9"), sealed.substr(sealed.find(": \"") + 3, 20),
                                    profile + "\\"}) {
    EXPECT_FALSE(text.contains(secret)) << secret << " in\n" << text;
  }
}

// The checks read what Wine has: the TCP table (from the host's), a firewall,
// power plan and Security Center that it stubs or lacks, no Windows Update,
// no docker-users group and no wsl.exe.
TEST_F(LauncherStatusWine, ChecksTellPortsOnThisPcOnlyAndWhatCouldNotBeRead) {
  const auto check = [](const std::string& json, const std::string& id, const std::string& verdict) {
    return json.contains("{\"id\":\"" + id + "\",\"verdict\":\"" + verdict + "\",");
  };
  {
    const auto held = NodePorts::hold([](int) { return true; });
    if (!held) GTEST_SKIP() << held.error();
    const ProcessResult r = launcher.run({"--checks", "--json"}, {}, 60s);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_TRUE(json::valid(r.out)) << describe(r);
    EXPECT_TRUE(r.out.starts_with("[{\"id\":\"ports_bound\",\"verdict\":\"problem\",\"summary\":\"Ports 31400-31409 "
                                  "listen on this PC only"))
        << describe(r);
    // Stubs and what Wine lacks are unknown with their reason, never ok.
    for (const char* id : {"firewall_inbound", "third_party_firewall", "sleep", "restart_pending", "docker_access"}) {
      EXPECT_TRUE(check(r.out, id, "unknown")) << id << ": " << describe(r);
    }
    for (const char* reason : {"Windows Defender Firewall could not be read: INetFwPolicy2::",
                               "Windows Security Center could not be read: ConnectServer(ROOT\\\\SecurityCenter2): ",
                               "The power plan could not be read: PowerGetActiveScheme: "}) {
      EXPECT_TRUE(r.out.contains(reason)) << reason << ": " << describe(r);
    }
    EXPECT_TRUE(check(r.out, "wsl", "problem")) << "Wine has no wsl.exe: " << describe(r);

    const ProcessResult text = launcher.run({"--checks"}, {}, 60s);
    EXPECT_EQ(text.exit_code, 1) << describe(text);
    EXPECT_TRUE(text.out.starts_with("problem  ports_bound: Ports 31400-31409 listen on this PC only")) << describe(text);
    EXPECT_TRUE(text.out.contains("\n    fix: The node's container publishes its ports to this PC only.")) << describe(text);
  }
  const auto held = NodePorts::hold([](int port) { return port != 31405; }, 60s, [](int) { return true; });
  if (!held) GTEST_SKIP() << held.error();
  const ProcessResult r = launcher.run({"--checks", "--json"}, {}, 60s);
  EXPECT_TRUE(r.out.starts_with("[{\"id\":\"ports_bound\",\"verdict\":\"ok\",\"summary\":\"9 of the node's ports listen, "
                                "all on addresses other computers reach\""))
      << describe(r);
}

// The running launcher runs the same checks: ports that listen on this PC
// only turn a claimed PC with fine heartbeats amber once two rounds saw them,
// and it turns green again once the ports listen on all addresses. Wine's
// missing wsl.exe is no problem here: the agent reached Docker.
TEST_F(LauncherStatusWine, TrayTurnsAmberForPortsOnThisPcOnlyWhileHeartbeatsAreFine) {
  std::optional<NodePorts> held;
  if (auto local = NodePorts::hold([](int) { return true; })) {
    held.emplace(std::move(*local));
  } else {
    GTEST_SKIP() << local.error();
  }
  ScriptedService service;
  serve_device(service, key);
  ASSERT_NO_FATAL_FAILURE(store_server(service));
  launcher.env = {"TALLOWMERE_LAUNCHER_INTERVAL=15s", "TALLOWMERE_LAUNCHER_CHECKS=5s"};
  auto running = launcher.start(log_dir_args());

  const ProcessResult amber = await_state("needs_attention");
  EXPECT_EQ(amber.exit_code, 1) << describe(amber) << log();
  for (const char* part : {R"("claimed":true)", R"("docker":true)", R"("ports_listening":10,"ports_total":10)",
                           R"("attention":[],"problems":["ports_bound"])",
                           R"("summary":"Node needs attention: the node's ports are reachable from this PC only")"}) {
    EXPECT_TRUE(amber.out.contains(part)) << part << ": " << describe(amber);
  }
  EXPECT_TRUE(log().contains("本机检查发现问题（ports_bound）：Ports 31400-31409 listen on this PC only")) << log();
  const ProcessResult text = launcher.run({"--status"}, {}, 30s);
  EXPECT_TRUE(text.out.contains("\n  Problem: the node's ports are reachable from this PC only\n")) << describe(text);

  held.reset();
  auto open = NodePorts::hold([](int) { return true; }, 60s, [](int) { return true; });
  if (!open) GTEST_SKIP() << "the ports could not be had again: " << open.error();
  const ProcessResult green = await_state("healthy");
  EXPECT_EQ(green.exit_code, 0) << describe(green) << log();
  EXPECT_TRUE(green.out.contains(R"("problems":[])")) << describe(green);
  EXPECT_TRUE(log().contains("本机检查：问题已消除（ports_bound）")) << log();

  ASSERT_EQ(launcher.run_other({"taskkill", "/im", "tallowmere-agentw.exe"}).exit_code, 0);
  EXPECT_EQ(running->wait(30s).exit_code, 0) << log();
}

// Docker Desktop puts docker.exe into its own folder, which is not always on
// PATH: the report runs the docker that the agent's heartbeat uses.
TEST_F(LauncherStatusWine, DiagnosticsRunsTheDockerInDockerDesktopsFolder) {
  const char* prefix = std::getenv("WINEPREFIX");
  ASSERT_NE(prefix, nullptr);
  const fs::path docker_desktop = fs::path(prefix) / "drive_c/Program Files/Docker";
  ASSERT_FALSE(fs::exists(docker_desktop)) << "the prefix has a Docker Desktop of its own";
  const std::string bin = (docker_desktop / "Docker/resources/bin").string();
  agent.install_fakes(bin);
  struct Removed {
    fs::path path;
    ~Removed() { fs::remove_all(path); }
  } removed{docker_desktop};
  ASSERT_TRUE(write_text(bin + "/version.out", "27.1.1\n"));
  ASSERT_TRUE(write_text(bin + "/ps.out", "testnet2|running\n"));
  launcher.path = {};

  const std::string report = scratch_.file("report.txt");
  const ProcessResult r =
      launcher.run({"--diagnostics", "--log-dir", windows_path(logs_.path()), windows_path(report)}, {}, 120s);
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  const std::string text = lf_text(read_text(report), report);
  EXPECT_TRUE(text.contains("== docker version ==\n27.1.1\n")) << text;
  EXPECT_TRUE(text.contains("== docker ps -a ==\ntestnet2|running\n")) << text;
}

}  // namespace
}  // namespace tallowmere::testing

// The agent program probing the node for real: a fake docker tool first on
// the search path, the node's port range held by the test.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/agent_session.hpp"
#include "support/fake_docker.hpp"
#include "support/node_ports.hpp"
#include "support/signing_key.hpp"

namespace tallowmere::testing {
namespace {

using testkit::SigningKey;
using Lines = std::vector<std::string>;

// The agent is run without -mock, so it probes real ports and calls whatever docker it finds
// first. The fixture holds the port range, with this function choosing the two ports that listen,
// and gives the fake tool its answers; both must be done before `run_once`. A test may then
// replace an answer with a hook. The outcome is checked from two sides: the snapshot the service
// receives and the exact calls the tool recorded.
bool listens(int port) { return port == 31401 || port == 31405; }

// What the fake tool answers, and so what the probe must report.
const std::string kProbed =
    R"({"captured_at":T,"node_online":true,"docker_ok":true,"pi_desktop_ok":false,"sync_lag":5,"ports":[)"
    R"({"port":31400,"listening":false},{"port":31401,"listening":true},{"port":31402,"listening":false},)"
    R"({"port":31403,"listening":false},{"port":31404,"listening":false},{"port":31405,"listening":true},)"
    R"({"port":31406,"listening":false},{"port":31407,"listening":false},{"port":31408,"listening":false},)"
    R"({"port":31409,"listening":false}],"protocol_version":"19.6.0","core_version":"pi-node:testnet2"})";

// The order is fixed, as the later calls use the container name found by ps. Brackets enclose each
// argument, so the shell command with its spaces is seen to arrive as one.
const Lines kProbeCalls = {
    "[version][--format][{{.Server.Version}}]",
    "[ps][-a][--format][{{.Names}}|{{.State}}]",
    "[inspect][-f][{{.Config.Image}}][testnet2]",
    "[exec][testnet2][sh][-lc][curl -s --max-time 5 http://127.0.0.1:11626/info]",
};
// Has to stand after kProbeCalls: objects in one file are initialised from top to bottom.
const std::string kVersionCall = kProbeCalls[0];

// Bits of SIGINT and SIGTERM in the masks of /proc/PID/status.
constexpr std::uint64_t kStopSignals = (1u << (SIGINT - 1)) | (1u << (SIGTERM - 1));

// The mask on the "KIND:" line of a /proc/PID/status text; all ones when missing.
std::uint64_t signal_mask(const std::string& status, const std::string& kind) {
  // For "SigBlk:\t0000000000004002" the 2 skips the colon and the tab, and the 16 hex digits give
  // 0x4002, the bits of SIGINT (2) and SIGTERM (15).
  const std::size_t at = status.find(kind + ":\t");
  // All ones makes a missing line fail the caller's check, where 0 would pass as a mask with
  // nothing blocked.
  if (at == std::string::npos) return ~std::uint64_t{0};
  return std::stoull(status.substr(at + kind.size() + 2, 16), nullptr, 16);
}

class AgentProbeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ports = NodePorts::hold(listens);
    // Without the ports the expected snapshot cannot come true, so the test is skipped, not
    // failed. A skip in SetUp also keeps the test body from running.
    if (!ports) GTEST_SKIP() << ports.error();
    // Kept in the fixture so that the ports stay held for the whole test.
    held.emplace(std::move(*ports));

    // The fake comes first so that it hides any installed docker; the system directories supply
    // the shell and its tools.
    s.path = {docker.dir(), "/usr/bin", "/bin"};
    s.service.script("POST", kRegister, {{200, registration_reply(key.public_base64(), "bound")}});
    docker.answer("version", "24.0.7\n");
    // Only testnet2 is running, and only it is inspected and entered in kProbeCalls.
    docker.answer("ps", "testnet2|running\nconsensus|exited\n");
    docker.answer("inspect", "pi-node:testnet2\n");
    // The build has spaces around it that the snapshot must not show, and the lag of 5 is 105 -
    // 100, the quorum's ledger less the node's own.
    docker.answer("exec", R"({"info":{"state":"Synced!","build":" 19.6.0 ","ledger":{"num":100},)"
                          R"("quorum":{"qset":{"ledger":105}}}})");
  }

  // Reads the clock on both sides of the run, so that the tests can mask the capture time in
  // snapshots taken during it.
  ProcessResult run_once() {
    before = unix_now();
    ProcessResult r = s.run({"-server", s.server(), "-once"});
    after = unix_now();
    return r;
  }

  std::optional<NodePorts> held;
  FakeDocker docker;
  SigningKey key;
  AgentSession s;
  std::int64_t before = 0;
  std::int64_t after = 0;
};

TEST_F(AgentProbeE2E, HeartbeatCarriesTheProbedSnapshot) {
  // The agent holds stop signals back for itself; the tools it runs must not
  // inherit that. Only shell builtins run here, so the shell's own masks are read.
  docker.hook("ps",
              "while IFS= read -r line; do case $line in Sig*) printf '%s\\n' \"$line\";; esac; done"
              " < /proc/$$/status > \"$here/signals\"\n");
  const ProcessResult r = run_once();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(log_messages(r.out), (Lines{std::string("Registered device ") + kServiceUID + " (id=42)",
                                        "Device is already bound to a Pi account.",
                                        "heartbeat ok · node=true docker=true ports=2/10 lag=5"}));
  const auto beats = s.service.requests("POST", kHeartbeat);
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(mask_capture_time(beats[0].body, before, after), kProbed);
  EXPECT_EQ(docker.calls(), kProbeCalls);
  const std::string masks = read_text(docker.dir() + "/signals");
  // Blocked and ignored signals are both passed on through exec, unlike handlers, so both masks
  // have to be looked at.
  for (const char* kind : {"SigBlk", "SigIgn"}) {
    const std::uint64_t set = signal_mask(masks, kind);
    EXPECT_EQ(set & kStopSignals, 0u) << kind << " in the docker tool:\n" << masks;
  }
}

TEST_F(AgentProbeE2E, RecheckReturnsAFreshSnapshot) {
  s.service.script("GET", kCommands, {{200, R"({"commands":[)" + listed_command(key, 31, "recheck") + "]}"}});
  s.service.script("POST", "/api/v1/agent/commands/31/result", {{200, "{}"}});
  const ProcessResult r = run_once();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const Lines log = log_messages(r.out);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "命令 #31 recheck 完成");
  const auto reports = s.service.requests("POST", "/api/v1/agent/commands/31/result");
  ASSERT_EQ(reports.size(), 1u);
  // The same snapshot as in a heartbeat, wrapped in a result; its time too must lie within this
  // run.
  EXPECT_EQ(mask_capture_time(reports[0].body, before, after), R"({"result":)" + kProbed + R"(,"status":"done"})");
  // The full list twice over: the recheck may reuse nothing from the heartbeat's probe.
  Lines twice = kProbeCalls;
  twice.insert(twice.end(), kProbeCalls.begin(), kProbeCalls.end());
  EXPECT_EQ(docker.calls(), twice) << "the heartbeat's probe, then the recheck's own";
}

// The engine answers only some time after `docker desktop start`, so the
// agent has to wait for it.
TEST_F(AgentProbeE2E, StartDockerWaitsForTheEngine) {
  // Replaces the answer from SetUp: the version call fails until the file engine-up exists.
  docker.hook("version",
              "if [ -f \"$here/engine-up\" ]; then echo 24.0.7; exit 0; fi\n"
              "echo 'Cannot connect to the Docker daemon' >&2; exit 1\n");
  // The sleep runs in the background, so the start command returns at once and the engine is up
  // about a second later.
  docker.hook("desktop", "( sleep 1; : > \"$here/engine-up\" ) &\n");
  s.service.script("GET", kCommands, {{200, R"({"commands":[)" + listed_command(key, 32, "start_docker") + "]}"}});
  s.service.script("POST", "/api/v1/agent/commands/32/result", {{200, "{}"}});

  const ProcessResult r = run_once();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // docker=false comes from the failed version call alone; ps, inspect and exec still answer, so
  // the node and its lag are reported.
  EXPECT_EQ(log_messages(r.out), (Lines{std::string("Registered device ") + kServiceUID + " (id=42)",
                                        "Device is already bound to a Pi account.",
                                        "heartbeat ok · node=true docker=false ports=2/10 lag=5",
                                        "命令 #32 start_docker 完成"}));
  const auto reports = s.service.requests("POST", "/api/v1/agent/commands/32/result");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].body, R"({"result":{"started":true},"status":"done"})");

  const Lines calls = docker.calls();
  // Four calls of the probe, then version, start and at least one more version. How many fit into
  // the wait depends on timing, so only the minimum is fixed.
  ASSERT_GE(calls.size(), kProbeCalls.size() + 3) << ::testing::PrintToString(calls);
  EXPECT_EQ(Lines(calls.begin(), calls.begin() + 4), kProbeCalls);
  EXPECT_EQ(calls[4], kVersionCall) << "first asks whether the engine already answers";
  EXPECT_EQ(calls[5], "[desktop][start]");
  // Start must not be called again, nor anything else, however long the wait takes.
  for (std::size_t i = 6; i < calls.size(); ++i) EXPECT_EQ(calls[i], kVersionCall) << "then only waits";
}

}  // namespace
}  // namespace tallowmere::testing

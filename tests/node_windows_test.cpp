#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "probe/node.hpp"
#include "support/eventually.hpp"
#include "support/fake_programs_windows.hpp"
#include "support/held_port.hpp"
#include "support/scratch.hpp"

using namespace std::chrono_literals;
using tallowmere::Context;
using tallowmere::probe::Collector;
using tallowmere::probe::Port;
using tallowmere::testing::CwdGuard;
using tallowmere::testing::EnvGuard;
using tallowmere::testing::eventually_written;
using tallowmere::testing::FakePrograms;
using tallowmere::testing::process_ends;
using tallowmere::testing::HeldPort;
using tallowmere::testing::TempDir;
namespace probe = tallowmere::probe;

TEST(PortScanWindows, TcpListeningOnLoopback) {
  const auto listener = HeldPort::take(0, true);
  ASSERT_TRUE(listener);
  EXPECT_TRUE(probe::tcpListening(listener->port(), 250ms));
  // Held open for the whole test, so no other program can start listening on it between the bind
  // and the check.
  const auto bound_only = HeldPort::take(0, false);
  ASSERT_TRUE(bound_only);
  EXPECT_FALSE(probe::tcpListening(bound_only->port(), 250ms));
  for (const std::int64_t invalid : {0LL, -1LL, 65536LL, 70000LL}) {
    EXPECT_FALSE(probe::tcpListening(invalid, 250ms)) << invalid;
  }
}

// Each test sets PATH itself. The working directory is an empty folder, so a program can only be
// found through PATH, and PATHEXT is fixed so that the machine's own setting cannot change the
// search. The folder must be declared before the guard that uses its path.
class ProcessListWindows : public ::testing::Test {
 protected:
  FakePrograms fake;
  TempDir elsewhere;
  CwdGuard cwd{elsewhere.path()};
  EnvGuard pathext{"PATHEXT", ".COM;.EXE"};
};

TEST_F(ProcessListWindows, ReadsTasklistFromThePath) {
  // Under Wine the real tasklist lists nothing; the fake stands in for it.
  EnvGuard path("PATH", elsewhere.path() + ";" + fake.dir());
  const std::string csv = "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
                          "\"Pi Network.exe\",\"4242\",\"Console\",\"1\",\"90,112 K\"\r\n";
  fake.set("tasklist.csv", csv);
  const auto list = probe::processList(Context::background());
  EXPECT_EQ(list.csv.value_or("<none>"), csv);
  EXPECT_FALSE(list.timedOut);
  EXPECT_EQ(fake.calls(), "[/FO][CSV][/NH]\n");
}

TEST_F(ProcessListWindows, FailingOrMissingTasklistGivesNothing) {
  {
    EnvGuard path("PATH", fake.dir());
    fake.set("tasklist.csv", "\"PiNode.exe\",\"7\",\"Console\",\"1\",\"1 K\"\r\n");
    fake.set("tasklist.status", "1");
    const auto failed = probe::processList(Context::background());
    EXPECT_FALSE(failed.csv);
    EXPECT_FALSE(failed.timedOut);
  }
  EnvGuard path("PATH", elsewhere.path());
  const auto missing = probe::processList(Context::background());
  EXPECT_FALSE(missing.csv);
  EXPECT_FALSE(missing.timedOut);
}

// A tasklist that never ends, stopped by the stop (Ctrl+C, the session's
// end) or by the list's own limit: either way it goes with what it started,
// and no list comes; only the limit counts as timed out. The watchdog's
// cancel stands in for a stop, so a list without a limit of its own shows
// here as a failure (not timed out), not as a hang.
TEST_F(ProcessListWindows, AHangingTasklistEndsAtAStopOrAtItsLimit) {
  EnvGuard path("PATH", fake.dir());
  fake.set("tasklist.hang", "");
  const struct {
    const char* description;
    bool stopped;  // a stop comes once the list runs; otherwise the watchdog's, much later
  } cases[] = {{"a stop", true}, {"the limit", false}};
  for (const auto& c : cases) {
    std::filesystem::remove(fake.file("tasklist.pids"));
    auto [ctx, cancel] = Context::with_cancel(Context::background());
    std::thread stopper([&, &ctx = ctx, &cancel = cancel] {
      const bool started = eventually_written(fake.file("tasklist.pids"));
      EXPECT_TRUE(started) << c.description;
      if (c.stopped || !started) {
        cancel();
        return;
      }
      ctx.wait_for(30 * probe::kProcessListLimit);
      cancel();
    });
    const auto list = probe::processList(ctx);
    cancel();
    stopper.join();
    EXPECT_FALSE(list.csv) << c.description;
    EXPECT_EQ(list.timedOut, !c.stopped) << c.description;
    const auto pids = fake.pids("tasklist");
    ASSERT_EQ(pids.size(), 2u) << c.description;
    EXPECT_NE(pids[1], 0u) << c.description << ": the fake could not start its child";
    for (const DWORD pid : pids) EXPECT_TRUE(process_ends(pid)) << c.description << ": process " << pid << " still runs";
  }
}

// The desktop application reads as not running when the list timed out,
// and the observation says why.
TEST_F(ProcessListWindows, ObserveTellsOfATimedOutList) {
  EnvGuard path("PATH", fake.dir());
  fake.set("tasklist.csv", "\"PiNode.exe\",\"7\",\"Console\",\"1\",\"1 K\"\r\n");
  const auto refusing = HeldPort::take(0, false);
  ASSERT_TRUE(refusing);
  const Collector collector{.DockerPath = "", .PortStart = refusing->port(), .PortEnd = refusing->port(), .Timeout = 30s};
  const auto listed = collector.Observe(Context::background());
  EXPECT_TRUE(listed.snapshot.PiDesktopOK);
  EXPECT_FALSE(listed.processListTimedOut);

  fake.set("tasklist.hang", "");
  // Only a bound on a regression's hang: the test above tells the limit from it.
  auto [bounded, cancel] = Context::with_timeout(Context::background(), 30 * probe::kProcessListLimit);
  const auto hung = collector.Observe(bounded);
  EXPECT_FALSE(hung.snapshot.PiDesktopOK);
  EXPECT_TRUE(hung.processListTimedOut);
}

// The canned answers end in carriage return and newline, which must not reach the states or the
// image name: "running\r" would leave the node offline. The lag is 105 - 100 = 5.
TEST_F(ProcessListWindows, CollectFindsDockerAndTasklistOnThePath) {
  EnvGuard path("PATH", fake.dir());
  fake.set("version.out", "27.0.3\n");
  fake.set("ps.out", "testnet2|running\r\nconsensus|exited\r\n");
  fake.set("inspect.out", "pi-node:testnet2\r\n");
  fake.set("exec.out", R"({"info":{"build":" v19 ","ledger":{"num":100},"quorum":{"qset":{"ledger":105}}}})");
  fake.set("tasklist.csv", "\"PiNode.exe\",\"7\",\"Console\",\"1\",\"1 K\"\r\n");
  const auto refusing = HeldPort::take(0, false);
  ASSERT_TRUE(refusing);
  // Non-zero ports make this collector count as configured, so the empty DockerPath leads to a
  // search on PATH while the single port is kept.
  const Collector collector{.DockerPath = "", .PortStart = refusing->port(), .PortEnd = refusing->port(), .Timeout = 30s};

  const auto snapshot = collector.Collect(Context::background());
  EXPECT_TRUE(snapshot.DockerOK);
  EXPECT_TRUE(snapshot.NodeOnline);
  EXPECT_TRUE(snapshot.PiDesktopOK);
  EXPECT_EQ(snapshot.SyncLag, 5);
  EXPECT_EQ(snapshot.ProtocolVersion, "v19");
  EXPECT_EQ(snapshot.CoreVersion, "pi-node:testnet2");
  EXPECT_EQ(snapshot.Ports, (std::vector<Port>{{refusing->port(), false}}));
  // Both tools write to one log, so this also fixes the order between them: the four docker calls
  // come first, then a single tasklist run.
  EXPECT_EQ(fake.calls(),
            "[version][--format][{{.Server.Version}}]\n"
            "[ps][-a][--format][{{.Names}}|{{.State}}]\n"
            "[inspect][-f][{{.Config.Image}}][testnet2]\n"
            "[exec][testnet2][sh][-lc][curl -s --max-time 5 http://127.0.0.1:11626/info]\n"
            "[/FO][CSV][/NH]\n");
}

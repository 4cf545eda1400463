/*
 * Tests the same probe on Windows, where the process list comes from running tasklist and docker
 * is an .exe found on PATH. Fake programs answer from files that each test writes, and they log
 * their arguments for comparison. The tests cover the port check, the output and failures of
 * tasklist, a stop while it hangs, and one full collection that uses both tools.
 */
#include <gtest/gtest.h>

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

// PATH starts with a folder that has no tasklist, so the search must move on to the next entry.
// The output has to come back unchanged, carriage returns and extra columns included.
TEST_F(ProcessListWindows, ReadsTasklistFromThePath) {
  // Under Wine the real tasklist lists nothing; the fake stands in for it.
  EnvGuard path("PATH", elsewhere.path() + ";" + fake.dir());
  const std::string csv = "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
                          "\"Pi Network.exe\",\"4242\",\"Console\",\"1\",\"90,112 K\"\r\n";
  fake.set("tasklist.csv", csv);
  EXPECT_EQ(probe::processList(Context::background()).value_or("<none>"), csv);
  // Read before the next check, because piDesktopRunning with a context runs tasklist again and
  // would add a second line to the log.
  EXPECT_EQ(fake.calls(), "[/FO][CSV][/NH]\n");
  EXPECT_TRUE(probe::piDesktopRunning(Context::background()));

  // The known name now stands only inside a longer one, so a plain substring search would wrongly
  // report the desktop as running.
  fake.set("tasklist.csv", "\"xpi network.exe\",\"1\",\"Console\",\"1\",\"1 K\"\r\n");
  EXPECT_FALSE(probe::piDesktopRunning(Context::background()));
}

TEST_F(ProcessListWindows, FailingOrMissingTasklistGivesNothing) {
  {
    EnvGuard path("PATH", fake.dir());
    fake.set("tasklist.csv", "\"PiNode.exe\",\"7\",\"Console\",\"1\",\"1 K\"\r\n");
    // The listing names a matching program, but a non-zero exit must make the whole output count
    // as no list. Otherwise the desktop check would answer true here.
    fake.set("tasklist.status", "1");
    EXPECT_FALSE(probe::processList(Context::background()));
    EXPECT_FALSE(probe::piDesktopRunning(Context::background()));
  }
  // No tasklist can be found at all now: the block above has ended, and its guard with it.
  EnvGuard path("PATH", elsewhere.path());
  EXPECT_FALSE(probe::processList(Context::background()));
}

// The list has no time limit of its own, but a stop (Ctrl+C, the session's
// end) ends a tasklist that hangs, with what it started, and gives no list.
TEST_F(ProcessListWindows, AStopEndsAHangingTasklistAndWhatItStarted) {
  EnvGuard path("PATH", fake.dir());
  fake.set("tasklist.hang", "");
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  // Waits until the fake has written its process ids before it cancels. An earlier stop could
  // arrive before the child exists, and the test would then prove nothing about ending it. The
  // call below blocks this thread, so the stop has to come from another one.
  std::thread stopper([&, &cancel = cancel] {
    EXPECT_TRUE(eventually_written(fake.file("tasklist.pids")));
    cancel();
  });
  EXPECT_FALSE(probe::piDesktopRunning(ctx));
  stopper.join();
  const auto pids = fake.pids("tasklist");
  // The entries are the fake's own id and its child's. The size must be certain before pids[1] is
  // read, and a 0 there means that no child was started, which would make the last check
  // meaningless.
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_NE(pids[1], 0u) << "the fake could not start its child";
  for (const DWORD pid : pids) EXPECT_TRUE(process_ends(pid)) << "process " << pid << " still runs";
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

#include "probe/node.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <optional>

#include "support/fake_docker.hpp"
#include "support/held_port.hpp"
#include "support/scratch.hpp"

using namespace std::chrono_literals;
using tallowmere::Context;
using tallowmere::probe::Collector;
using tallowmere::probe::Port;
using tallowmere::testing::CwdGuard;
using tallowmere::testing::EnvGuard;
using tallowmere::testing::FakeDocker;
using tallowmere::testing::HeldPort;
using tallowmere::testing::TempDir;
namespace probe = tallowmere::probe;

namespace {

/// A port on which nothing listens (it was free a moment ago).
int free_port() {
  // The socket is released when held goes out of scope, so another program may take the port
  // before the caller uses it. A failed bind gives 0, which callers must tolerate: the range test
  // skips it as below 1024, and tcpListening must answer false for it anyway.
  const auto held = HeldPort::take(0, false);
  return held ? held->port() : 0;
}

// Drops the listening flags, because the range tests care which ports were visited and in what
// order, not what happens to listen on this machine.
std::vector<std::int64_t> numbers(const std::vector<Port>& ports) {
  std::vector<std::int64_t> out;
  for (const auto& port : ports) out.push_back(port.port);
  return out;
}

// Both ends are included: range(31400, 31409) gives ten ports. Do not pass the largest 64-bit
// value as last, since ++port would overflow before the loop could end; the huge-number row below
// spells out its two ports for that reason.
std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> out;
  for (auto port = first; port <= last; ++port) out.push_back(port);
  return out;
}

// One string for each expected docker call, each argument in its own brackets, so an argument that
// is split or joined wrongly shows up as a mismatch. They must match the fake's log format to the
// character.
const std::string kVersion = "[version][--format][{{.Server.Version}}]";
const std::string kList = "[ps][-a][--format][{{.Names}}|{{.State}}]";
const std::string kImage = "[inspect][-f][{{.Config.Image}}][testnet2]";
const std::string kCore = "[exec][testnet2][sh][-lc][curl -s --max-time 5 http://127.0.0.1:11626/info]";

}  // namespace

TEST(PortScan, TcpListeningOnLoopback) {
  const auto listener = HeldPort::take(0, true);
  ASSERT_TRUE(listener);
  EXPECT_TRUE(probe::tcpListening(listener->port(), 250ms));
  EXPECT_FALSE(probe::tcpListening(free_port(), 250ms));
  // 0 and 65536 are the nearest values on either side of the valid range 1 to 65535. Cut down to
  // 16 bits, 65536 would become 0 and 70000 would become 4464, so the check has to come before any
  // narrowing.
  for (const std::int64_t invalid : {0L, -1L, 65536L, 70000L}) {
    EXPECT_FALSE(probe::tcpListening(invalid, 250ms)) << invalid;
  }
}

TEST(PortScan, CustomRangeReportsEachPortInOrder) {
  // Find four consecutive ports where the first and third can listen and the
  // other two are free.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int base = free_port();
    // Leaves room for base + 3, at most 65003, and also throws out the 0 that free_port returns on
    // failure.
    if (base < 1024 || base > 65000) continue;
    const auto first = HeldPort::take(base, true);
    const auto third = HeldPort::take(base + 2, true);
    // The two unnamed ports are bound only to prove that they are free. These temporaries are
    // destroyed at the end of the condition, before the scan, while first and third go on
    // listening until the test returns.
    if (!first || !third || !HeldPort::take(base + 1, false) || !HeldPort::take(base + 3, false)) continue;
    // Timeout is zero, yet two ports are expected to be seen listening, so the scan must not use
    // this field as its connection limit.
    const Collector collector{.DockerPath = "", .PortStart = base, .PortEnd = base + 3, .Timeout = 0s};
    const std::vector<Port> expected{{base, true}, {base + 1, false}, {base + 2, true}, {base + 3, false}};
    EXPECT_EQ(probe::scanPorts(collector), expected);
    return;
  }
  FAIL() << "no four consecutive usable ports found";
}

// A range is accepted when it starts above zero, does not end before it starts and spans at most
// 129 ports; otherwise the ten default ports are scanned. The limit sits on the difference: 31528
// - 31400 = 128 passes, 31529 - 31400 = 129 does not. The last row keeps both ends near the 64-bit
// maximum, where a sum such as start + 128 or a loop that steps past the end would overflow.
TEST(PortScan, RangeCheckFallsBackToTheDefaultRange) {
  const auto defaults = range(31400, 31409);
  const struct {
    const char* description;
    std::int64_t start, end;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"129 ports are allowed", 31400, 31528, range(31400, 31528)},
      {"130 ports are not", 31400, 31529, defaults},
      {"negative start", -5, 31409, defaults},
      {"zero start", 0, 31409, defaults},
      {"end before start", 31409, 31400, defaults},
      {"single port", 31405, 31405, {31405}},
      {"ports above 65535 are probed", 65534, 65537, range(65534, 65537)},
      {"huge numbers do not overflow", std::numeric_limits<std::int64_t>::max() - 1,
       std::numeric_limits<std::int64_t>::max(),
       {std::numeric_limits<std::int64_t>::max() - 1, std::numeric_limits<std::int64_t>::max()}},
  };
  for (const auto& c : cases) {
    const Collector collector{.DockerPath = "", .PortStart = c.start, .PortEnd = c.end, .Timeout = 0s};
    const auto ports = probe::scanPorts(collector);
    EXPECT_EQ(numbers(ports), c.expected) << c.description;
    // Numbers above 65535 stay in the result but must read as closed. If 65536 or 65537 were
    // narrowed to 16 bits, the scan would try ports 0 and 1 instead.
    for (const auto& port : ports) {
      if (port.port > 65535) {
        EXPECT_FALSE(port.listening) << c.description << " " << port.port;
      }
    }
  }
}

// Each line is split at its first bar, so "testnet2|running|extra" gives the state
// "running|extra". Both sides are trimmed; the name is matched whole and without regard to case,
// while the state keeps its case because Collect compares it exactly. Later lines overwrite
// earlier ones, also across the two names that share the consensus role.
TEST(ContainerStates, ReadsNamesAndStates) {
  const struct {
    const char* description;
    std::string listing;
    std::string node, consensus;
  } cases[] = {
      {"both listed", "testnet2|running\nconsensus|exited\n", "running", "exited"},
      {"blanks, carriage return and case in the name", "  TestNet2 |  running \r\n", "running", ""},
      {"state keeps its case", "testnet2|Running", "Running", ""},
      {"line without bar is skipped", "testnet2\n", "", ""},
      {"later line wins", "testnet2|exited\ntestnet2|running\n", "running", ""},
      {"both consensus names share one role", "pi-consensus|running\nconsensus|exited", "", "exited"},
      {"empty listing", "", "", ""},
      {"blank lines", "\r\n \n\n", "", ""},
      {"state may hold a bar", "testnet2|running|extra", "running|extra", ""},
      {"other names are ignored", "mytestnet2|running\ntestnet2-old|running\nconsensus2|running", "", ""},
  };
  for (const auto& c : cases) {
    const auto states = probe::parseContainerStates(c.listing);
    EXPECT_EQ(states.node, c.node) << c.description;
    EXPECT_EQ(states.consensus, c.consensus) << c.description;
  }
}

// The lag is the quorum's ledger minus the node's own, never below zero: 105 - 100 = 5, while 100
// - 105 gives 0. A missing or null quorum gives 0 but keeps the build. A field of the wrong type,
// or text around the JSON value, discards the whole reply, so even a readable build comes back
// empty. In the last row the true difference is 2^64 - 1, which must be capped at the 64-bit
// maximum instead of wrapping to -1.
TEST(CoreInfo, ReadsLagAndBuild) {
  const struct {
    const char* description;
    std::string reply;
    std::int64_t lag;
    std::string build;
  } cases[] = {
      {"behind by five",
       R"({"info":{"state":"Catching up","build":"v19.6.0","ledger":{"num":100},"quorum":{"qset":{"ledger":105}}}})", 5,
       "v19.6.0"},
      {"ahead of the quorum", R"({"info":{"ledger":{"num":105},"quorum":{"qset":{"ledger":100}}}})", 0, ""},
      {"quorum missing", R"({"info":{"build":"b","ledger":{"num":100}}})", 0, "b"},
      {"quorum null", R"({"info":{"build":"b","ledger":{"num":100},"quorum":null}})", 0, "b"},
      {"build trimmed, white space around the value",
       " \n{\"info\":{\"build\":\"  stellar-core 19.6.0 \\n\",\"other\":[1,2]}}\r\n", 0, "stellar-core 19.6.0"},
      {"keys in other letter case", R"({"INFO":{"Build":"x","Ledger":{"NUM":1},"Quorum":{"QSet":{"Ledger":4}}}})", 3,
       "x"},
      {"state as a number", R"({"info":{"state":1,"build":"b","ledger":{"num":1},"quorum":{"qset":{"ledger":4}}}})", 0,
       ""},
      {"number as a string", R"({"info":{"build":"b","ledger":{"num":"1"},"quorum":{"qset":{"ledger":4}}}})", 0, ""},
      {"number with a fraction", R"({"info":{"build":"b","ledger":{"num":1.5},"quorum":{"qset":{"ledger":4}}}})", 0,
       ""},
      {"text after the value", R"({"info":{"build":"b","ledger":{"num":1},"quorum":{"qset":{"ledger":4}}}} curl: (7))",
       0, ""},
      {"text before the value", "Error response\n{\"info\":{\"build\":\"b\"}}", 0, ""},
      {"empty reply", "", 0, ""},
      {"difference beyond 64 bits",
       R"({"info":{"ledger":{"num":-9223372036854775808},"quorum":{"qset":{"ledger":9223372036854775807}}}})",
       std::numeric_limits<std::int64_t>::max(), ""},
  };
  for (const auto& c : cases) {
    const auto info = probe::parseCoreInfo(c.reply);
    EXPECT_EQ(info.lag, c.lag) << c.description;
    EXPECT_EQ(info.build, c.build) << c.description;
  }
}

// The quotes are part of the match: they mark where the image name starts and ends.
// "pinode.exe.bak" begins with a known name but has no closing quote right after it, so it does
// not count.
TEST(PiDesktop, MatchesWholeImageNameFields) {
  const struct {
    const char* description;
    std::string list;
    bool running;
  } cases[] = {
      {"Pi Network in any case", "\"System\",\"4\"\n\"PI NETWORK.exe\",\"812\"\n", true},
      {"Pi Desktop", "\"pi desktop.exe\",\"9\"\n", true},
      {"PiNode", "\"bash\",\"1\"\n\"PiNode.exe\",\"7\"\n", true},
      {"name inside a longer name", "\"xpi network.exe\",\"1\"\n", false},
      {"name with a suffix", "\"pinode.exe.bak\",\"1\"\n", false},
      {"name without quotes", "pinode.exe,1\n", false},
      {"empty list", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(probe::piDesktopRunning(c.list), c.running) << c.description;
}

TEST(PiDesktop, ProcessListLinesLikeTasklist) {
  const std::vector<probe::ProcessEntry> processes{{"bash", 1234}, {"Pi Network.exe", 7}, {"say \"hi\"", 8}};
  EXPECT_EQ(probe::processListCsv(processes), "\"bash\",\"1234\"\n\"Pi Network.exe\",\"7\"\n\"say \"\"hi\"\"\",\"8\"\n");
  EXPECT_TRUE(probe::piDesktopRunning(probe::processListCsv(processes)));

  std::ifstream comm("/proc/self/comm");
  std::string own_image;
  std::getline(comm, own_image);
  const auto list = probe::processList(Context::background());
  EXPECT_FALSE(list.timedOut);
  ASSERT_TRUE(list.csv);
  EXPECT_NE(list.csv->find("\"" + own_image + "\",\"" + std::to_string(::getpid()) + "\"\n"), std::string::npos);
}

/// Collect against the fake docker; the port range is one free port.
class Collect : public ::testing::Test {
 protected:
  Collector collector() const {
    return Collector{.DockerPath = fake.path(), .PortStart = port, .PortEnd = port, .Timeout = 5s};
  }

  // Declaration order matters here: both guards take their path from the directory, so it must
  // come first. Destruction runs in reverse, so the guards go before the directory does.
  TempDir empty;
  EnvGuard path{"PATH", empty.path()};
  CwdGuard cwd{empty.path()};
  FakeDocker fake;
  // Bound and never listening: refused for the whole test.
  std::optional<HeldPort> refusing = HeldPort::take(0, false);
  // Reads refusing, so it must be declared after it. It is 0 if the bind failed.
  int port = refusing ? refusing->port() : 0;
};

// The version query decides only DockerOK; the other calls go on without it. The image is asked
// for whenever testnet2 is listed, running or not, while the core query needs either role to be
// exactly "running" and goes to testnet2 even when only consensus runs. The build from the core
// reply lands in ProtocolVersion and the image name in CoreVersion.
TEST_F(Collect, FollowsTheContainerStates) {
  const std::string core_reply =
      R"({"info":{"state":"Synced!","build":" v19.6.0 ","ledger":{"num":100},"quorum":{"qset":{"ledger":105}}}})";
  const struct {
    const char* description;
    int version_status;
    std::string listing;
    int list_status;
    int image_status;
    int core_status;
    std::vector<std::string> calls;
    bool docker_ok, node_online;
    std::int64_t lag;
    std::string protocol, core;
  } cases[] = {
      {"node running", 0, "testnet2|running\nconsensus|exited\n", 0, 0, 0, {kVersion, kList, kImage, kCore},
       true, true, 5, "v19.6.0", "pinetwork/pi-node:testnet2"},
      {"node listed but exited", 0, "testnet2|exited\npi-consensus|running\n", 0, 0, 0, {kVersion, kList, kImage},
       true, false, 0, "", "pinetwork/pi-node:testnet2"},
      {"only consensus running, core query fails", 0, "consensus|running\n", 0, 0, 1, {kVersion, kList, kCore},
       true, true, 0, "", ""},
      {"state compared exactly", 0, "testnet2|Running\n", 0, 0, 0, {kVersion, kList, kImage}, true, false, 0, "",
       "pinetwork/pi-node:testnet2"},
      {"version query fails, the rest goes on", 1, "testnet2|running\n", 0, 0, 0, {kVersion, kList, kImage, kCore},
       false, true, 5, "v19.6.0", "pinetwork/pi-node:testnet2"},
      {"container list fails", 0, "testnet2|running\n", 1, 0, 0, {kVersion, kList}, true, false, 0, "", ""},
      {"image query fails", 0, "testnet2|running\n", 0, 1, 0, {kVersion, kList, kImage, kCore}, true, true, 5,
       "v19.6.0", ""},
      {"empty list", 0, "", 0, 0, 0, {kVersion, kList}, true, false, 0, "", ""},
  };
  for (const auto& c : cases) {
    // A new fake for each row keeps the call log and the answers of one row out of the next.
    FakeDocker docker;
    // Failing rows still print a usable answer. An empty field or a false flag there shows that
    // the exit status decides, not the output.
    docker.answer("version", "27.1.1\n", c.version_status);
    docker.answer("ps", c.listing, c.list_status);
    docker.answer("inspect", " pinetwork/pi-node:testnet2 \n", c.image_status);
    docker.answer("exec", core_reply, c.core_status);
    Collector settings = collector();
    settings.DockerPath = docker.path();

    const auto snapshot = settings.Collect(Context::background());
    EXPECT_EQ(docker.calls(), c.calls) << c.description;
    EXPECT_EQ(snapshot.DockerOK, c.docker_ok) << c.description;
    EXPECT_EQ(snapshot.NodeOnline, c.node_online) << c.description;
    EXPECT_EQ(snapshot.SyncLag, c.lag) << c.description;
    EXPECT_EQ(snapshot.ProtocolVersion, c.protocol) << c.description;
    EXPECT_EQ(snapshot.CoreVersion, c.core) << c.description;
    EXPECT_EQ(snapshot.PiDesktopVersion, "") << c.description;
    EXPECT_EQ(snapshot.Ports, (std::vector<Port>{Port{port, false}})) << c.description;
  }
}

// With no path set and nothing on PATH, the docker part is skipped and its fields stay empty, but
// the port scan and the capture time must still be filled in.
TEST_F(Collect, WithoutDockerStillScansPorts) {
  const auto listener = HeldPort::take(0, true);
  ASSERT_TRUE(listener);
  Collector settings = collector();
  settings.DockerPath.clear();
  settings.PortStart = settings.PortEnd = listener->port();
  const auto snapshot = settings.Collect(Context::background());
  EXPECT_FALSE(snapshot.DockerOK);
  EXPECT_FALSE(snapshot.NodeOnline);
  EXPECT_EQ(snapshot.SyncLag, 0);
  EXPECT_EQ(snapshot.ProtocolVersion, "");
  EXPECT_EQ(snapshot.CoreVersion, "");
  EXPECT_EQ(snapshot.Ports, (std::vector<Port>{Port{listener->port(), true}}));
  EXPECT_GT(snapshot.CapturedAt, 1700000000);
}

TEST_F(Collect, SearchesForDockerOnceAndKeepsTheCallersSettings) {
  fake.answer("ps", "testnet2|running\n");
  fake.answer("exec", "not json");
  // Replaces the fixture's empty PATH until the test ends, so the search with an empty DockerPath
  // finds the fake.
  EnvGuard on_path("PATH", fake.dir());
  Collector settings = collector();
  settings.DockerPath.clear();
  const auto snapshot = settings.Collect(Context::background());
  EXPECT_TRUE(snapshot.DockerOK);
  EXPECT_TRUE(snapshot.NodeOnline);
  EXPECT_EQ(snapshot.SyncLag, 0) << "unreadable core reply";
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{kVersion, kList, kImage, kCore}));
  // The path that was found serves this one collection; writing it back would change the settings
  // that the caller still holds.
  EXPECT_EQ(settings.DockerPath, "");
}

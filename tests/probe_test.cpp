/*
 * Checks the snapshot's JSON text, the mock snapshot, the search for the docker tool and the rule
 * that replaces an unset collector by the defaults. JSON is compared as whole strings, so key
 * order and escaping are part of what is tested. The search tests share a fixture that points PATH
 * and the working directory into a scratch folder, and they create just the files each case needs.
 * Tests that need docker to be found put a folder on PATH with a nested guard, which hides the
 * fixture's setting until it goes out of scope.
 */
#include "probe/docker.hpp"
#include "probe/probe.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_docker.hpp"
#include "support/scratch.hpp"
#include "base/clock.hpp"

using namespace std::chrono_literals;
using tallowmere::probe::Collector;
using tallowmere::probe::Port;
using tallowmere::probe::Snapshot;
using tallowmere::testing::CwdGuard;
using tallowmere::testing::EnvGuard;
using tallowmere::testing::TempDir;
using tallowmere::testing::write_executable;
using tallowmere::testing::write_text;
namespace fs = std::filesystem;
namespace probe = tallowmere::probe;

namespace {

// On Linux a backslash is an ordinary character, so each of these is one odd but valid file name,
// relative to the working directory. The tests can therefore create files with exactly these names
// in the scratch folder.
const std::string kFirstFixed = R"(C:\Program Files\Docker\Docker\resources\bin\docker.exe)";
const std::string kSecondFixed = R"(C:\ProgramData\DockerDesktop\version-bin\docker.exe)";

Collector collector(std::int64_t start, std::int64_t end, std::chrono::nanoseconds timeout = 0s) {
  return Collector{.DockerPath = "", .PortStart = start, .PortEnd = end, .Timeout = timeout};
}

Snapshot sample() {
  Snapshot snapshot;
  snapshot.CapturedAt = 1718000000;
  snapshot.DockerOK = true;
  snapshot.SyncLag = 3;
  snapshot.Ports = {Port{31400, true}, Port{31401, false}};
  return snapshot;
}

// The JSON of sample() without its closing brace, so that a test can append version keys or close
// it at once. Change the two together. The false flags are fields that sample() leaves at their
// defaults.
const std::string kSampleHead =
    R"({"captured_at":1718000000,"node_online":false,"docker_ok":true,"pi_desktop_ok":false,"sync_lag":3,)"
    R"("ports":[{"port":31400,"listening":true},{"port":31401,"listening":false}])";

}  // namespace

TEST(SnapshotJson, VersionKeysOnlyWhenNotEmpty) {
  const struct {
    const char* description;
    std::string protocol, core, desktop;
    std::string expected;
  } cases[] = {
      {"no versions: six keys", "", "", "", kSampleHead + "}"},
      {"protocol right after ports", "1", "", "", kSampleHead + R"(,"protocol_version":"1"})"},
      {"core only", "", "pi-node:testnet2", "", kSampleHead + R"(,"core_version":"pi-node:testnet2"})"},
      {"all three in order", "19.6", "img<1>", "2.0",
       kSampleHead + R"(,"protocol_version":"19.6","core_version":"img\u003c1\u003e","pi_desktop_version":"2.0"})"},
  };
  for (const auto& c : cases) {
    Snapshot snapshot = sample();
    snapshot.ProtocolVersion = c.protocol;
    snapshot.CoreVersion = c.core;
    snapshot.PiDesktopVersion = c.desktop;
    EXPECT_EQ(probe::to_json(snapshot).text, c.expected) << c.description;
  }
}

// write_json must write one complete value at the writer's current place and leave the outer
// object open. Of the two closing braces, the first ends the snapshot and the second the enclosing
// object.
TEST(SnapshotJson, WritesIntoAnEnclosingDocument) {
  tallowmere::json::Writer out;
  out.begin_object();
  out.key("snapshot");
  probe::write_json(out, sample());
  out.end_object();
  EXPECT_EQ(out.text(), R"({"snapshot":)" + kSampleHead + "}}");
}

TEST(Mock, FixedValuesAndCurrentCaptureTime) {
  // The mock reads the real clock, so the test brackets the call between two readings. The bounds
  // are inclusive because all three may fall within the same second.
  const auto before = tallowmere::unix_now();
  const Snapshot first = probe::Mock();
  const auto after = tallowmere::unix_now();
  EXPECT_GE(first.CapturedAt, before);
  EXPECT_LE(first.CapturedAt, after);

  const std::string expected =
      R"({"captured_at":)" + std::to_string(first.CapturedAt) +
      R"(,"node_online":true,"docker_ok":true,"pi_desktop_ok":true,"sync_lag":12,"ports":[)"
      R"({"port":31400,"listening":true},{"port":31401,"listening":true},{"port":31402,"listening":true},)"
      R"({"port":31403,"listening":true},{"port":31404,"listening":true},{"port":31405,"listening":true},)"
      R"({"port":31406,"listening":true},{"port":31407,"listening":false},{"port":31408,"listening":true},)"
      R"({"port":31409,"listening":true}],"protocol_version":"1","core_version":"pi-node:testnet2"})";
  EXPECT_EQ(probe::to_json(first).text, expected);

  Snapshot second = probe::Mock();
  // The clock may move on between the two calls, so the time is copied over before the snapshots
  // are compared as a whole.
  second.CapturedAt = first.CapturedAt;
  EXPECT_EQ(second, first) << "only the capture time may differ";
}

/// No Docker on PATH, and a scratch working directory in which the fixed
/// install paths (relative names on this platform) can be made.
class DockerSearch : public ::testing::Test {
 protected:
  // The script has no commands: the search only has to find the file, and nothing here runs it.
  void make_dir_on_path(const std::string& dir, const std::string& tool) const {
    fs::create_directories(scratch / dir);
    write_executable(scratch / dir / tool, "#!/bin/sh\n");
  }

  // Each member uses one declared above it, so the order must stay: directory, its path, then the
  // two guards. The folder "empty" is never created, so PATH names a place where no lookup can
  // succeed.
  TempDir temp;
  const fs::path scratch{temp.path()};
  CwdGuard cwd{scratch};
  EnvGuard path{"PATH", (scratch / "empty").string()};
};

// Folder a comes first on PATH but holds only docker, and the result is docker.exe from b. So the
// name docker.exe is tried in every PATH folder before docker is tried at all. A search folder by
// folder would return the wrong one here.
TEST_F(DockerSearch, PathBeforeFixedPathsAndDockerExeFirst) {
  make_dir_on_path("a", "docker");
  make_dir_on_path("b", "docker.exe");
  write_text((scratch / kFirstFixed).string(), "binary");
  EnvGuard both("PATH", (scratch / "a").string() + ":" + (scratch / "b").string());
  EXPECT_EQ(probe::findDocker(), (scratch / "b" / "docker.exe").string());
  EnvGuard only_docker("PATH", (scratch / "a").string());
  EXPECT_EQ(probe::findDocker(), (scratch / "a" / "docker").string());
}

// The list is walked in order, and only a file counts. The second path is filled first, to show
// that a missing entry and then a directory of the same name are both passed over, before a real
// file in first place wins.
TEST_F(DockerSearch, FixedPathsInOrderSkippingDirectories) {
  const std::string fixed[] = {(scratch / "first" / "docker.exe").string(), (scratch / "second" / "docker.exe").string()};
  fs::create_directories(scratch / "first");
  fs::create_directories(scratch / "second");
  EXPECT_EQ(probe::findDockerAmong(fixed), "") << "nothing anywhere";
  write_text(fixed[1], "binary");
  EXPECT_EQ(probe::findDockerAmong(fixed), fixed[1]);
  fs::create_directory(fixed[0]);
  EXPECT_EQ(probe::findDockerAmong(fixed), fixed[1]) << "a directory at the first path is skipped";
  fs::remove(fixed[0]);
  write_text(fixed[0], "binary");
  EXPECT_EQ(probe::findDockerAmong(fixed), fixed[0]);
}

TEST_F(DockerSearch, WindowsInstallPathsAreNoNamesInTheWorkingDirectory) {
  write_text((scratch / kFirstFixed).string(), "binary");
  write_text((scratch / kSecondFixed).string(), "binary");
  EXPECT_EQ(probe::findDocker(), "") << "relative names here, never run from the working directory";
}

TEST_F(DockerSearch, MatchInWorkingDirectoryIsAMiss) {
  write_executable(scratch / "docker", "#!/bin/sh\n");
  // The first entry is the working directory itself, where a docker file does exist. The search
  // must treat that match as nothing found.
  EnvGuard dot("PATH", ".:" + (scratch / "empty").string());
  EXPECT_EQ(probe::findDocker(), "");
}

TEST_F(DockerSearch, NewGivesTheDefaults) {
  Collector collector = probe::New();
  EXPECT_EQ(collector.DockerPath, "");
  EXPECT_EQ(collector.PortStart, 31400);
  EXPECT_EQ(collector.PortEnd, 31409);
  EXPECT_EQ(collector.Timeout, 5s);

  tallowmere::testing::FakeDocker fake;
  EnvGuard on_path("PATH", fake.dir());
  // New() searches again on each call: the same test got an empty path before PATH was changed.
  EXPECT_EQ(probe::New().DockerPath, fake.path());
}

// Only when both ports are zero is the collector replaced, and then as a whole: the 1s timeout in
// the second row becomes 5s. With either port set, everything is kept as given, even an empty
// path, a zero timeout or a range such as 5 to 0, which the scan itself has to deal with.
TEST_F(DockerSearch, UnsetRuleLooksAtBothPortsOnly) {
  tallowmere::testing::FakeDocker fake;
  EnvGuard on_path("PATH", fake.dir());
  const Collector defaults{.DockerPath = fake.path(), .PortStart = 31400, .PortEnd = 31409, .Timeout = 5s};
  const struct {
    const char* description;
    Collector given;
    Collector expected;
  } cases[] = {
      {"zero collector: a fresh New()", collector(0, 0), defaults},
      {"timeout alone does not count", collector(0, 0, 1s), defaults},
      {"start 0 with an end is kept", collector(0, 31409), collector(0, 31409)},
      {"end 0 with a start is kept", collector(5, 0), collector(5, 0)},
      {"empty docker path with ports is kept", collector(1, 2), collector(1, 2)},
  };
  for (const auto& c : cases) {
    const Collector got = probe::effective(c.given);
    EXPECT_EQ(got.DockerPath, c.expected.DockerPath) << c.description;
    EXPECT_EQ(got.PortStart, c.expected.PortStart) << c.description;
    EXPECT_EQ(got.PortEnd, c.expected.PortEnd) << c.description;
    EXPECT_EQ(got.Timeout, c.expected.Timeout) << c.description;
  }
}

/*
 * Tests how SystemExecutor carries out recheck and start_docker, using a scripted docker command
 * and a shell script in place of Docker Desktop. A test sets the fake's answers, calls Execute,
 * and compares the result or error, the logged docker calls and the marker file the script leaves.
 * The start_docker tests follow one sequence to different depths: query the engine, run "docker
 * desktop start", query again, launch the desktop program, and query once more.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "agent/executor.hpp"
#include "support/eventually.hpp"
#include "support/fake_docker.hpp"
#include "support/scratch.hpp"
#include "base/clock.hpp"

using namespace std::chrono_literals;
using tallowmere::Context;
using tallowmere::agent::Command;
using tallowmere::agent::Execution;
using tallowmere::agent::SystemExecutor;
using tallowmere::probe::Collector;
using tallowmere::testing::CwdGuard;
using tallowmere::testing::EnvGuard;
using tallowmere::testing::eventually;
using tallowmere::testing::FakeDocker;
using tallowmere::testing::read_text;
using tallowmere::testing::TempDir;
using tallowmere::unix_now;
using tallowmere::testing::write_executable;
namespace fs = std::filesystem;

namespace {

// Calls as the fake logs them, each argument in its own brackets, so a comparison covers the whole
// command line.
const std::string kVersion = "[version][--format][{{.Server.Version}}]";
const std::string kDesktopStart = "[desktop][start]";

Command command(const std::string& action) {
  Command c;
  c.ID = 7;
  c.Action = action;
  c.Args = R"({"ignored":true})";
  return c;
}

/// Splits `{"captured_at":N,...}` into N and the rest after the comma.
std::pair<std::int64_t, std::string> split_capture_time(const std::string& text) {
  const std::string head = R"({"captured_at":)";
  // Text with another beginning comes back whole with -1, so the caller's comparison fails and
  // prints it.
  if (text.rfind(head, 0) != 0) return {-1, text};
  // For example, {"captured_at":1700,"node_online":true} gives 1700 and "node_online":true} with
  // its closing brace.
  const auto comma = text.find(',');
  return {std::stoll(text.substr(head.size(), comma - head.size())), text.substr(comma + 1)};
}

/// No Docker on PATH, a fake docker to point the collector at, and a
/// stand-in Docker Desktop program that leaves a marker when it runs.
class Executor : public ::testing::Test {
 protected:
  // The members below are already initialized when this body runs, so the folder and both paths
  // are ready.
  Executor() {
    write_executable(desktop, "#!/bin/sh\necho launched > '" + marker.string() + "'\n");
  }

  SystemExecutor executor(bool mock = false) const {
    // One port, number 1, keeps the port part of a snapshot short; the recheck test expects it
    // closed.
    SystemExecutor e(Collector{.DockerPath = fake.path(), .PortStart = 1, .PortEnd = 1, .Timeout = 5s}, mock);
    e.start.desktop_path = desktop.string();
    // With no waiting, tests where the engine stays down end quickly.
    e.start.wait_after_desktop_start = 0s;
    e.start.wait_after_launch = 0s;
    return e;
  }

  // The order of these members matters. The paths are built from `temp`, and destruction runs
  // backwards, so the working directory is put back before its folder is removed.
  TempDir temp;
  const fs::path scratch{temp.path()};
  // This folder is not created, so a search of PATH finds no docker there.
  EnvGuard path{"PATH", (scratch / "empty").string()};
  CwdGuard cwd{scratch};
  FakeDocker fake;
  fs::path desktop = scratch / "Docker Desktop";
  fs::path marker = scratch / "launched";
};

}  // namespace

TEST_F(Executor, ActionsAreComparedExactly) {
  for (const bool mock : {false, true}) {
    // The near misses differ from a real action by case, a trailing space or a newline, so
    // trimming or case folding before the comparison would let one through.
    for (const std::string action : {"Recheck", "recheck ", "start_docker\n", "START_DOCKER", "", "reboot"}) {
      const Execution done = executor(mock).Execute(Context::background(), command(action));
      EXPECT_FALSE(done.result) << "[" << action << "]";
      ASSERT_TRUE(done.error) << "[" << action << "]";
      // The text says "unsupported command:" and then repeats the action as received, a trailing
      // space or newline included.
      EXPECT_EQ(done.error->message(), "不支持的命令：" + action);
    }
  }
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(Executor, MockRecheckIsTheSimulatedSnapshot) {
  // Reading the clock on both sides of the call bounds the captured time, which cannot be known
  // exactly.
  const auto before = unix_now();
  const Execution done = executor(true).Execute(Context::background(), command("recheck"));
  const auto after = unix_now();
  EXPECT_FALSE(done.error);
  ASSERT_TRUE(done.result);
  const auto [captured_at, rest] = split_capture_time(done.result->text);
  EXPECT_GE(captured_at, before);
  EXPECT_LE(captured_at, after);
  // All but the time is fixed, with 31407 as the one closed port, so the text is compared whole,
  // key order included.
  EXPECT_EQ(rest,
            R"("node_online":true,"docker_ok":true,"pi_desktop_ok":true,"sync_lag":12,"ports":[)"
            R"({"port":31400,"listening":true},{"port":31401,"listening":true},{"port":31402,"listening":true},)"
            R"({"port":31403,"listening":true},{"port":31404,"listening":true},{"port":31405,"listening":true},)"
            R"({"port":31406,"listening":true},{"port":31407,"listening":false},{"port":31408,"listening":true},)"
            R"({"port":31409,"listening":true}],"protocol_version":"1","core_version":"pi-node:testnet2"})");
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(Executor, MockStartDockerDoesNothing) {
  const Execution done = executor(true).Execute(Context::background(), command("start_docker"));
  EXPECT_FALSE(done.error);
  ASSERT_TRUE(done.result);
  EXPECT_EQ(done.result->text, R"({"mock":true,"started":true})");
  // Neither way of starting an engine may be used: no docker call and no desktop launch.
  EXPECT_TRUE(fake.calls().empty());
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Executor, RecheckReturnsACollectedSnapshot) {
  fake.answer("ps", "testnet2|running\n");
  fake.answer("inspect", "pi-node:img\n");
  // The expected values come from these answers: sync_lag is the quorum's ledger 10 less the
  // node's own 8, protocol_version is the build text, and core_version is the image that inspect
  // gave.
  fake.answer("exec", R"({"info":{"build":"b","ledger":{"num":8},"quorum":{"qset":{"ledger":10}}}})");
  const Execution done = executor().Execute(Context::background(), command("recheck"));
  EXPECT_FALSE(done.error);
  ASSERT_TRUE(done.result);
  const auto [captured_at, rest] = split_capture_time(done.result->text);
  EXPECT_GT(captured_at, 0);
  EXPECT_EQ(rest, R"("node_online":true,"docker_ok":true,"pi_desktop_ok":false,"sync_lag":2,)"
                  R"("ports":[{"port":1,"listening":false}],"protocol_version":"b","core_version":"pi-node:img"})");
}

TEST_F(Executor, RecheckWithUnsetCollectorUsesTheDefaults) {
  EnvGuard on_path("PATH", fake.dir());
  // A failing ps is enough here, as the test looks only at the reported ports and at whether
  // docker was called.
  fake.answer("ps", "", 1);
  SystemExecutor unset(Collector{}, false);
  const Execution done = unset.Execute(Context::background(), command("recheck"));
  ASSERT_TRUE(done.result);
  EXPECT_NE(done.result->text.find(R"("ports":[{"port":31400,)"), std::string::npos) << done.result->text;
  EXPECT_NE(done.result->text.find(R"({"port":31409,)"), std::string::npos) << done.result->text;
  EXPECT_FALSE(fake.calls().empty()) << "New() found the docker on PATH";
  // The defaults serve the run without being written back: PortStart is still 0 although ports
  // 31400 and 31409 were reported.
  EXPECT_EQ(unset.Collector.PortStart, 0) << "the executor's own settings stay unset";
}

TEST_F(Executor, StartDockerWhenTheEngineAlreadyAnswers) {
  const Execution done = executor().Execute(Context::background(), command("start_docker"));
  EXPECT_FALSE(done.error);
  ASSERT_TRUE(done.result);
  EXPECT_EQ(done.result->text, R"({"started":true})");
  // An engine that answers the first query ends the command there.
  EXPECT_EQ(fake.calls(), std::vector<std::string>{kVersion});
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Executor, DockerDesktopStartBringsTheEngineUp) {
  // The last argument is the exit status, so the engine looks down until a hook writes 0 to
  // version.status.
  fake.answer("version", "", 1);
  // The hook records where the tool's three standard streams point, then makes the next version
  // query succeed. Inside $(...) the output is a pipe, but $$ still names the script's own shell,
  // so descriptor 1 is seen as the tool received it.
  fake.hook("desktop", "stdio=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                       "echo \"$stdio\" > \"$here/desktop.stdio\"\n"
                       "echo 0 > \"$here/version.status\"\n");
  const Execution done = executor().Execute(Context::background(), command("start_docker"));
  // The part after << is evaluated only when the check fails, so an empty error is not read.
  EXPECT_FALSE(done.error) << done.error->message();
  ASSERT_TRUE(done.result);
  EXPECT_EQ(done.result->text, R"({"started":true})");
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{kVersion, kDesktopStart, kVersion}));
  EXPECT_EQ(read_text(fake.dir() + "/desktop.stdio"), "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_FALSE(fs::exists(marker)) << "Docker Desktop is not started";
}

TEST_F(Executor, NoToolAndNoDesktopFailsAtOnce) {
  EnvGuard on_path("PATH", fake.dir());  // found by a search, but none is made
  SystemExecutor e = executor();
  e.Collector.DockerPath.clear();
  e.start.desktop_path = (scratch / "missing" / "Docker Desktop.exe").string();
  // No wait should be reached when there is nothing to launch; if one were, this test would take
  // 90 s.
  e.start.wait_after_launch = 90s;
  const Execution done = e.Execute(Context::background(), command("start_docker"));
  EXPECT_FALSE(done.result);
  ASSERT_TRUE(done.error);
  // The text says that Docker Desktop was not found and cannot be started automatically.
  EXPECT_EQ(done.error->message(), "没有找到 Docker Desktop，无法自动启动");
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(Executor, DesktopPathThatIsNotAbsoluteIsNeverStarted) {
  EnvGuard on_path("PATH", fake.dir());
  // The fixture runs in `scratch`, where the relative name would be found.
  write_executable(scratch / "Docker Desktop.exe", "#!/bin/sh\ntouch started\n");
  SystemExecutor e = executor();
  e.Collector.DockerPath.clear();
  // The file exists and can be run, so the relative path is the only reason left to report it as
  // not found.
  e.start.desktop_path = "Docker Desktop.exe";
  const Execution done = e.Execute(Context::background(), command("start_docker"));
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->message(), "没有找到 Docker Desktop，无法自动启动");
  EXPECT_FALSE(fs::exists(scratch / "started"));
}

TEST_F(Executor, DesktopStartIsCutAtItsLimitAndIgnored) {
  fake.answer("version", "", 1);
  fake.delay("desktop", "3");
  SystemExecutor e = executor();
  // Long enough for the fake to start and log its call on a busy machine,
  // well short of its 3 s delay.
  e.start.desktop_start_limit = 1s;
  // With no desktop program either, the not-found error shows that the command went on after the
  // cut call and did not return that call's failure.
  e.start.desktop_path = (scratch / "missing").string();
  const Execution done = e.Execute(Context::background(), command("start_docker"));
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->message(), "没有找到 Docker Desktop，无法自动启动");
  // The engine is queried again even though the start was cut short.
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{kVersion, kDesktopStart, kVersion}));
}

TEST_F(Executor, LaunchesDockerDesktopWhenTheEngineStaysDown) {
  // Queries fail until the third, which waits for the launched program.
  fake.answer("version", "", 1);
  // Each docker call is a new process, so the count is kept in a file. Calls 1 and 2 leave the
  // status at 1. Call 3 waits up to 200 * 0.02 = 4 s for the marker, then sets the status to 0 and
  // so succeeds itself, which gives the three queries expected below.
  fake.hook("version",
            "n=$(cat \"$here/count\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > \"$here/count\"\n"
            "if [ $n -ge 3 ]; then\n"
            "  i=0; while [ ! -f '" + marker.string() + "' ] && [ $i -lt 200 ]; do sleep 0.02; i=$((i + 1)); done\n"
            "  [ -f '" + marker.string() + "' ] && echo 0 > \"$here/version.status\"\n"
            "fi\n");
  const Execution done = executor().Execute(Context::background(), command("start_docker"));
  EXPECT_FALSE(done.error) << done.error->message();
  ASSERT_TRUE(done.result);
  EXPECT_EQ(done.result->text, R"({"started":true})");
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{kVersion, kDesktopStart, kVersion, kVersion}));
}

TEST_F(Executor, LaunchedDesktopThatNeverAnswers) {
  fake.answer("version", "", 1);
  const Execution done = executor().Execute(Context::background(), command("start_docker"));
  EXPECT_FALSE(done.result);
  ASSERT_TRUE(done.error);
  // The text says that a start was tried but the engine was not ready within 90 seconds. That
  // number is fixed wording: the fixture's wait is 0 s.
  EXPECT_EQ(done.error->message(), "已尝试启动 Docker Desktop，但 90 秒内没有就绪");
  // Execute does not wait for the launched program to finish, so the marker may appear only after
  // it returns.
  EXPECT_TRUE(eventually([&] { return fs::exists(marker); })) << "the desktop program ran";
}

TEST_F(Executor, LaunchErrorIsReturnedUnchanged) {
  fake.answer("version", "", 1);
  // The file is still there but has no execute bit, so the command gets past the not-found case
  // and the launch itself fails.
  fs::permissions(desktop, fs::perms::owner_read | fs::perms::owner_write);
  const Execution done = executor().Execute(Context::background(), command("start_docker"));
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->message(), "fork/exec " + desktop.string() + ": permission denied");
}

TEST_F(Executor, CancelledContextStillLaunchesDesktopAndFails) {
  SystemExecutor e = executor();
  e.start = SystemExecutor::StartSettings{};  // the full waits: a cancelled context ends them at once
  e.start.desktop_path = desktop.string();
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  // The fake has not been told to fail, so an engine query would succeed here; the error below
  // comes from the cancelled context alone.
  cancel();
  const Execution done = e.Execute(ctx, command("start_docker"));
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->message(), "已尝试启动 Docker Desktop，但 90 秒内没有就绪");
  EXPECT_TRUE(fake.calls().empty()) << "no query starts under a cancelled context";
  EXPECT_TRUE(eventually([&] { return fs::exists(marker); })) << "the desktop program ran";
}

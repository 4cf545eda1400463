/*
 * Runs Docker commands through the probe code against a scripted fake tool, then checks the
 * output, the error text and cause, and the calls the fake logged. A test scripts the fake by
 * subcommand, takes a Collector from the fixture, changes it if needed, and calls RunVersion, run
 * or waitDockerEvery. Time is steered by setting a delay in the fake against a limit, a context
 * deadline or a cancel.
 */
#include "probe/docker.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/eventually.hpp"
#include "support/fake_docker.hpp"
#include "support/scratch.hpp"

using namespace std::chrono_literals;
using tallowmere::Context;
using tallowmere::probe::Collector;
using tallowmere::testing::CwdGuard;
using tallowmere::testing::EnvGuard;
using tallowmere::testing::FakeDocker;
using tallowmere::testing::read_text;
using tallowmere::testing::TempDir;
namespace fs = std::filesystem;
namespace probe = tallowmere::probe;

namespace {

// One bracket pair per argument, so two arguments joined into one would read [--format
// {{.Server.Version}}] and fail the comparison.
const std::string kVersionCall = "[version][--format][{{.Server.Version}}]";

/// PATH holds only an empty folder and the working directory is a scratch
/// folder, so no Docker tool is found unless a test puts one there.
class DockerRunner : public ::testing::Test {
 protected:
  // The path is set outright, so no search takes place; tests of the search clear DockerPath
  // afterwards.
  Collector with_fake(std::chrono::nanoseconds timeout = 5s) const {
    return Collector{.DockerPath = fake.path(), .PortStart = 31400, .PortEnd = 31409, .Timeout = timeout};
  }

  // Declaration order matters: `empty` is built from `temp`, and both guards from `empty`.
  // Destruction runs in reverse, so the guards end before the folder's owner does.
  TempDir temp;
  const fs::path empty{temp.path()};
  EnvGuard path{"PATH", empty.string()};
  CwdGuard cwd{empty};
  FakeDocker fake;
};

}  // namespace

TEST_F(DockerRunner, VersionQueryPassesItsArgumentsApart) {
  fake.answer("version", "27.1.1\n");
  const auto result = with_fake().RunVersion(Context::background());
  // The streamed part runs only when the check fails, so the error is not dereferenced when there
  // is none.
  EXPECT_FALSE(result.error) << result.error->message();
  EXPECT_EQ(result.output, "27.1.1\n");
  EXPECT_EQ(fake.calls(), std::vector<std::string>{kVersionCall});
}

TEST_F(DockerRunner, FailureJoinsTrimmedOutputAndCause) {
  // Spaces at the edges of both streams show where trimming applies: the message loses only the
  // outer ones, while the line break and indent between the streams stay.
  fake.answer("ps", " listing\n", 1, "  permission denied \r\n");
  const std::vector<std::string> args{"ps", "-a"};
  const auto result = probe::run(with_fake(), Context::background(), args);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(), "listing\n  permission denied: exit status 1");
  ASSERT_NE(result.error->cause(), nullptr);
  EXPECT_EQ(result.error->cause()->message(), "exit status 1");
  // The returned output stays untrimmed, with standard output ahead of standard error.
  EXPECT_EQ(result.output, " listing\n  permission denied \r\n");
}

TEST_F(DockerRunner, MissingConfiguredToolIsAStartFailureWithoutSearch) {
  fs::copy_file(fake.path(), empty / "docker");  // would be found by a search
  Collector collector = with_fake();
  collector.DockerPath = (empty / "no-such-docker").string();
  const auto result = collector.RunVersion(Context::background());
  ASSERT_TRUE(result.error);
  // Nothing was printed, so the part before the first colon is empty and the message starts with
  // ": ".
  EXPECT_EQ(result.error->message(), ": fork/exec " + collector.DockerPath + ": no such file or directory");
  EXPECT_EQ(result.output, "");
}

TEST_F(DockerRunner, NoToolAnywhere) {
  Collector collector = with_fake();
  // An empty path turns the search on, and the fixture leaves it nothing to find.
  collector.DockerPath.clear();
  const auto result = collector.RunVersion(Context::background());
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(), "未找到 docker.exe");
  EXPECT_EQ(result.error->cause(), nullptr);
  EXPECT_EQ(result.output, "");
}

TEST_F(DockerRunner, EmptyDockerPathSearchesPath) {
  // Overrides the fixture's PATH for this test only. The logged call then proves that the tool
  // found there is the one that ran.
  tallowmere::testing::EnvGuard on_path("PATH", fake.dir());
  Collector collector = with_fake();
  collector.DockerPath.clear();
  EXPECT_FALSE(collector.RunVersion(Context::background()).error);
  EXPECT_EQ(fake.calls(), std::vector<std::string>{kVersionCall});
}

TEST_F(DockerRunner, LimitKillsAHangingCommandAndReapsIt) {
  const auto pid_file = empty / "pid";
  // The shell records its own process ID for the checks below. The hook's output arrives although
  // the 3 s delay outlasts the 1 s limit, so output from before the kill must be kept.
  fake.hook("version", "echo $$ > '" + pid_file.string() + "'; echo begun\n");
  fake.delay("version", "3");
  const auto result = with_fake(1s).RunVersion(Context::background());
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(), "docker 命令超时");
  EXPECT_EQ(result.error->cause(), nullptr);
  EXPECT_EQ(result.output, "begun\n");
  const pid_t pid = std::stoi(read_text(pid_file.string()));
  // ECHILD means this process no longer has such a child. A result of 0 would mean it still runs,
  // and its own ID that it had ended but was not yet collected.
  EXPECT_TRUE(::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD) << "the child was reaped";
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "no process or zombie left";
}

TEST_F(DockerRunner, NonPositiveTimeoutMeansTheDefaultLimit) {
  fake.delay("version", "0.3");
  // Taken literally, either value would expire at once and the 0.3 s command would fail.
  for (const auto timeout : {0ns, -1ns}) {
    const auto result = with_fake(timeout).RunVersion(Context::background());
    EXPECT_FALSE(result.error) << "timeout " << timeout.count() << ": " << result.error->message();
  }
}

TEST_F(DockerRunner, CallerDeadlineCountsAsTimeoutButCancelDoesNot) {
  fake.delay("version", "3");
  {
    // The caller's 100 ms end long before the collector's 10 s, so only the context can have
    // stopped the command.
    auto [ctx, cancel] = Context::with_timeout(Context::background(), 100ms);
    const auto result = with_fake(10s).RunVersion(ctx);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message(), "docker 命令超时") << "a running command";
  }
  // Whether that run got as far as logging its call depends on the machine's
  // load; the two below must not start at all.
  const std::vector<std::string> calls_before = fake.calls();
  {
    auto [ctx, cancel] = Context::with_timeout(Context::background(), 0s);
    const auto result = with_fake(10s).RunVersion(ctx);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message(), "docker 命令超时") << "a deadline already passed";
  }
  {
    auto [ctx, cancel] = Context::with_cancel(Context::background());
    cancel();
    const auto result = with_fake(10s).RunVersion(ctx);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message(), ": context canceled") << "cancelled before the start";
  }
  EXPECT_EQ(fake.calls(), calls_before) << "neither started";

  // The hook prints before it creates this file, so once the file is seen "begun" is already out
  // and must appear in the error. The 3 s delay set above keeps the command alive for the cancel.
  const auto started = empty / "started";
  fake.hook("version", "echo begun; echo x > '" + started.string() + "'\n");
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  std::thread canceller([&, &cancel = cancel] {
    EXPECT_TRUE(tallowmere::testing::eventually_written(started));
    cancel();
  });
  const auto result = with_fake(10s).RunVersion(ctx);
  // Joined before the ASSERT, which may return early: destroying a thread that is still joinable
  // ends the whole test program.
  canceller.join();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(), "begun: signal: killed") << "cancelled while running";
}

// Each wait: what it concludes and how many version queries it made.
TEST_F(DockerRunner, WaitQueriesUntilTheEngineAnswersOrTheTimeRunsOut) {
  // The engine answers from the third query on.
  const std::string up_at_the_third =
      "n=$(cat \"$here/count\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > \"$here/count\"\n"
      "if [ $n -ge 3 ]; then echo 0 > \"$here/version.status\"; fi\n";
  // An upper bound that cannot fail, for the case where the machine's speed decides the number of
  // queries.
  constexpr std::size_t any = SIZE_MAX;
  const struct {
    const char* description;
    int status;  // of the version query
    std::string hook;
    bool tool;
    bool cancelled;  // the context ends before the wait
    std::chrono::nanoseconds wait;
    bool up;
    std::size_t least_calls, most_calls;
  } cases[] = {
      {"no time, engine up: one query", 0, "", true, false, 0s, true, 1, 1},
      {"no time, engine down: one query", 1, "", true, false, 0s, false, 1, 1},
      {"no tool: gives up at once", 0, "", false, false, 0s, false, 0, 0},
      {"no tool, a negative time", 0, "", false, false, -5s, false, 0, 0},
      {"an ended context", 0, "", true, true, 60s, false, 0, 1},
      {"up at the third query: stops there", 1, up_at_the_third, true, false, 30s, true, 3, 3},
      {"down until the time runs out", 1, "", true, false, 20ms, false, 1, any},
  };
  for (const auto& c : cases) {
    // A fresh fake per case, so neither logged calls nor the hook's count file carry over.
    FakeDocker docker;
    docker.answer("version", "", c.status);
    // With up_at_the_third, queries 1 and 2 leave the status at 1; query 3 writes 0 to
    // version.status and already answers with it, hence exactly three calls.
    if (!c.hook.empty()) docker.hook("version", c.hook);
    const Collector collector{
        .DockerPath = c.tool ? docker.path() : "", .PortStart = 1, .PortEnd = 1, .Timeout = 5s};
    auto [ctx, cancel] = Context::with_cancel(Context::background());
    if (c.cancelled) cancel();
    // The 1 ms pause between rounds lets the 20 ms case repeat its query without slowing the test.
    EXPECT_EQ(probe::waitDockerEvery(collector, ctx, c.wait, 1ms), c.up) << c.description;
    const auto calls = docker.calls();
    EXPECT_GE(calls.size(), c.least_calls) << c.description;
    EXPECT_LE(calls.size(), c.most_calls) << c.description;
    for (const auto& call : calls) EXPECT_EQ(call, kVersionCall) << c.description;
  }
}

TEST_F(DockerRunner, WaitSearchesAgainUntilTheToolAppears) {
  // The engine is up, but the tool appears on PATH only after some rounds.
  fake.answer("version", "");
  // With no fixed path, each round has to search anew; a search done once at the start would miss
  // the tool.
  Collector collector = with_fake();
  collector.DockerPath.clear();
  std::thread installer([this] {
    std::this_thread::sleep_for(30ms);
    // Copied under another name and then renamed within the folder, so the search cannot come upon
    // a half-written program.
    fs::copy_file(fake.path(), empty / "docker.tmp");
    fs::rename(empty / "docker.tmp", empty / "docker");
  });
  // The 30 s are only a ceiling; the wait should end soon after the rename.
  const bool up = probe::waitDockerEvery(collector, Context::background(), 30s, 1ms);
  installer.join();
  EXPECT_TRUE(up);
}

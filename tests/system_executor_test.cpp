#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Calls are compared in the form the fake logs them, each argument in its own brackets.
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
  // Without the expected head the time is -1, which fails the callers' lower bounds, and the whole
  // text is handed back for the comparison to show.
  if (text.rfind(head, 0) != 0) return {-1, text};
  const auto comma = text.find(',');
  // For {"captured_at":5,"node_online":true} this gives 5 and "node_online":true}, closing brace
  // included.
  return {std::stoll(text.substr(head.size(), comma - head.size())), text.substr(comma + 1)};
}

/// No Docker on PATH, a fake docker to point the collector at, and a
/// stand-in Docker Desktop program that leaves a marker when it runs.
struct Scene {
  // The body runs after all members are set, so the script can name the marker by its full path.
  Scene() { write_executable(desktop, "#!/bin/sh\necho launched > '" + marker.string() + "'\n"); }

  SystemExecutor executor(bool mock = false) const {
    // A range from 1 to 1 keeps the port list of a collected snapshot to a single entry.
    SystemExecutor e(Collector{.DockerPath = fake.path(), .PortStart = 1, .PortEnd = 1, .Timeout = 5s}, mock);
    e.start.desktop_path = desktop.string();
    // With both waits at zero, an engine that stays down is asked once after each start attempt,
    // so the expected calls can be listed exactly.
    e.start.wait_after_desktop_start = 0s;
    e.start.wait_after_launch = 0s;
    return e;
  }

  // The order of the members matters. The scratch path, PATH and the working directory are built
  // from temp, and destruction in reverse leaves the folder before temp removes it.
  TempDir temp;
  const fs::path scratch{temp.path()};
  // The folder `empty` is not created, so a search of PATH finds no program.
  EnvGuard path{"PATH", (scratch / "empty").string()};
  CwdGuard cwd{scratch};
  FakeDocker fake;
  fs::path desktop = scratch / "Docker Desktop";
  fs::path marker = scratch / "launched";
};

class Executor : public ::testing::Test, public Scene {};

/// One situation of start_docker in a fresh scene.
struct StartCase {
  const char* description;
  std::function<void(Scene&, SystemExecutor&)> arrange = {};
  bool mock = false;
  bool tool_on_path_only = false;  // no docker configured, the fake one on PATH
  bool cancelled = false;          // the context ends before the command
  // Left unset, `reply` or `error` means that the execution must not return one.
  std::optional<std::string> reply = {};
  std::optional<std::string> error = {};  // "{desktop}" stands for the stand-in's path
  std::vector<std::string> calls = {};    // of the fake docker, in order
  bool desktop_runs = false;
  std::function<void(const Scene&)> also = {};  // checks of its own
};

}  // namespace

TEST_F(Executor, ActionsAreComparedExactly) {
  for (const bool mock : {false, true}) {
    // Wrong case, a trailing space or a line feed would slip through if the action were trimmed or
    // folded. The message must repeat the action unchanged.
    for (const std::string action : {"Recheck", "recheck ", "start_docker\n", "START_DOCKER", "", "reboot"}) {
      const Execution done = executor(mock).Execute(Context::background(), command(action));
      EXPECT_FALSE(done.result) << "[" << action << "]";
      ASSERT_TRUE(done.error) << "[" << action << "]";
      EXPECT_EQ(done.error->message(), "不支持的命令：" + action);
    }
  }
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(Executor, MockRecheckIsTheSimulatedSnapshot) {
  // The capture time is the one part that changes between runs. Two clock readings bound it, and
  // the rest is compared as exact text.
  const auto before = unix_now();
  const Execution done = executor(true).Execute(Context::background(), command("recheck"));
  const auto after = unix_now();
  EXPECT_FALSE(done.error);
  ASSERT_TRUE(done.result);
  const auto [captured_at, rest] = split_capture_time(done.result->text);
  EXPECT_GE(captured_at, before);
  EXPECT_LE(captured_at, after);
  // A fixed snapshot: ten ports, of which only 31407 is not listening.
  EXPECT_EQ(rest,
            R"("node_online":true,"docker_ok":true,"pi_desktop_ok":true,"sync_lag":12,"ports":[)"
            R"({"port":31400,"listening":true},{"port":31401,"listening":true},{"port":31402,"listening":true},)"
            R"({"port":31403,"listening":true},{"port":31404,"listening":true},{"port":31405,"listening":true},)"
            R"({"port":31406,"listening":true},{"port":31407,"listening":false},{"port":31408,"listening":true},)"
            R"({"port":31409,"listening":true}],"protocol_version":"1","core_version":"pi-node:testnet2"})");
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(Executor, RecheckReturnsACollectedSnapshot) {
  fake.answer("ps", "testnet2|running\n");
  fake.answer("inspect", "pi-node:img\n");
  // The quorum's ledger 10 less the node's own 8 gives the expected sync_lag of 2. The build comes
  // back as protocol_version, and the inspect answer above as core_version.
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
  // Overrides the fixture's PATH for this body only; it is destroyed before the fixture, so the
  // two guards unwind in the right order.
  EnvGuard on_path("PATH", fake.dir());
  // The fake fails this query, and a result is still required: a failing docker does not fail the
  // recheck.
  fake.answer("ps", "", 1);
  SystemExecutor unset(Collector{}, false);
  const Execution done = unset.Execute(Context::background(), command("recheck"));
  ASSERT_TRUE(done.result);
  // Port 31400 must open the list, while 31409 may stand anywhere in the text.
  EXPECT_NE(done.result->text.find(R"("ports":[{"port":31400,)"), std::string::npos) << done.result->text;
  EXPECT_NE(done.result->text.find(R"({"port":31409,)"), std::string::npos) << done.result->text;
  EXPECT_FALSE(fake.calls().empty()) << "New() found the docker on PATH";
  EXPECT_EQ(unset.Collector.PortStart, 0) << "the executor's own settings stay unset";
}

// What start_docker concludes in each situation, what it asked the fake
// docker (in order) and whether the Docker Desktop program ran.
TEST(StartDocker, EachSituation) {
  // Queries fail until the third, which waits for the launched program.
  const auto up_once_launched = [](const Scene& s) {
    // Each docker call is a new process, so the number of queries is kept in the file `count`.
    // Calls 1 and 2 leave the failing status alone. Call 3 waits up to 200 times 0.02 s, about 4
    // s, because the launched program runs on its own and may not have written its marker yet;
    // only with the marker there does the status become 0.
    return "n=$(cat \"$here/count\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > \"$here/count\"\n"
           "if [ $n -ge 3 ]; then\n"
           "  i=0; while [ ! -f '" + s.marker.string() + "' ] && [ $i -lt 200 ]; do sleep 0.02; i=$((i + 1)); done\n"
           "  [ -f '" + s.marker.string() + "' ] && echo 0 > \"$here/version.status\"\n"
           "fi\n";
  };
  const std::string started = R"({"started":true})";
  const std::string not_found = "没有找到 Docker Desktop，无法自动启动";
  const std::string not_ready = "已尝试启动 Docker Desktop，但 90 秒内没有就绪";
  const StartCase cases[] = {
      {.description = "mock: answers without doing anything",
       .mock = true,
       .reply = R"({"mock":true,"started":true})"},
      {.description = "the engine already answers", .reply = started, .calls = {kVersion}},
      {.description = "docker desktop start brings the engine up",
       .arrange =
           [](Scene& s, SystemExecutor&) {
             s.fake.answer("version", "", 1);
             // Inside the command substitution $$ is still the script's own process id, so
             // readlink shows the script's three descriptors and not the pipe that captures the
             // output. Setting the status to 0 makes the second version query succeed, so nothing
             // is launched.
             s.fake.hook("desktop", "stdio=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                                    "echo \"$stdio\" > \"$here/desktop.stdio\"\n"
                                    "echo 0 > \"$here/version.status\"\n");
           },
       .reply = started,
       .calls = {kVersion, kDesktopStart, kVersion},
       .also =
           [](const Scene& s) {
             EXPECT_EQ(read_text(s.fake.dir() + "/desktop.stdio"), "/dev/null\n/dev/null\n/dev/null\n");
           }},
      {.description = "no tool and no desktop: fails at once",
       .arrange =
           [](Scene& s, SystemExecutor& e) {
             e.start.desktop_path = (s.scratch / "missing" / "Docker Desktop.exe").string();
             // Nothing can be launched here, so this wait must not be entered; if it were, the
             // case would take 90 s.
             e.start.wait_after_launch = 90s;
           },
       .tool_on_path_only = true,
       .error = not_found},
      {.description = "a desktop path that is not absolute is never started",
       .arrange =
           [](Scene& s, SystemExecutor& e) {
             // The scene runs in `scratch`, where the relative name would be found.
             write_executable(s.scratch / "Docker Desktop.exe", "#!/bin/sh\ntouch started\n");
             e.start.desktop_path = "Docker Desktop.exe";
           },
       .tool_on_path_only = true,
       .error = not_found,
       .also = [](const Scene& s) { EXPECT_FALSE(fs::exists(s.scratch / "started")); }},
      {.description = "docker desktop start is cut at its limit, and its failure ignored",
       .arrange =
           [](Scene& s, SystemExecutor& e) {
             s.fake.answer("version", "", 1);
             s.fake.hook("desktop", "sleep 3\ntouch \"$here/desktop.finished\"\n");
             // Long enough for the fake to start and log its call on a busy
             // machine, well short of its 3 s.
             e.start.desktop_start_limit = 1s;
             // No program exists at this path, so after the cut and one more failing query the
             // case ends in not_found.
             e.start.desktop_path = (s.scratch / "missing").string();
           },
       .error = not_found,
       .calls = {kVersion, kDesktopStart, kVersion},
       .also = [](const Scene& s) { EXPECT_FALSE(fs::exists(s.fake.dir() + "/desktop.finished")) << "not waited for"; }},
      {.description = "Docker Desktop is launched when the engine stays down",
       .arrange =
           [&](Scene& s, SystemExecutor&) {
             s.fake.answer("version", "", 1);
             s.fake.hook("version", up_once_launched(s));
           },
       .reply = started,
       .calls = {kVersion, kDesktopStart, kVersion, kVersion},
       .desktop_runs = true},
      {.description = "a launched desktop that never answers",
       .arrange = [](Scene& s, SystemExecutor&) { s.fake.answer("version", "", 1); },
       .error = not_ready,
       .calls = {kVersion, kDesktopStart, kVersion, kVersion},
       .desktop_runs = true},
      {.description = "a launch error is returned unchanged",
       .arrange =
           [](Scene& s, SystemExecutor&) {
             s.fake.answer("version", "", 1);
             // The file is still found but has no execute bit, which not even root can get past.
             // That sets a failed launch apart from a missing program.
             fs::permissions(s.desktop, fs::perms::owner_read | fs::perms::owner_write);
           },
       .error = "fork/exec {desktop}: permission denied",
       .calls = {kVersion, kDesktopStart, kVersion}},
      {.description = "a cancelled context still launches the desktop, and fails",
       .arrange =
           [](Scene& s, SystemExecutor& e) {
             e.start = SystemExecutor::StartSettings{};  // the full waits: a cancelled context ends them at once
             e.start.desktop_path = s.desktop.string();
           },
       .cancelled = true,
       .error = not_ready,
       .desktop_runs = true},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.description);
    Scene scene;
    SystemExecutor e = scene.executor(c.mock);
    std::optional<EnvGuard> on_path;
    if (c.tool_on_path_only) {
      on_path.emplace("PATH", scene.fake.dir());  // found by a search, but none is made
      // PATH now leads to the fake, so a docker found by searching would show up in its calls,
      // which these cases expect to be empty.
      e.Collector.DockerPath.clear();
    }
    // Runs after the common setup, so a case can override what executor() chose.
    if (c.arrange) c.arrange(scene, e);
    auto [ctx, cancel] = Context::with_cancel(Context::background());
    if (c.cancelled) cancel();

    const Execution done = e.Execute(ctx, command("start_docker"));

    EXPECT_EQ(done.result ? std::optional(done.result->text) : std::nullopt, c.reply);
    std::optional<std::string> error = c.error;
    if (error) {
      // The scratch folder differs for each scene, so the table holds a placeholder and the real
      // path goes in here.
      if (const auto at = error->find("{desktop}"); at != std::string::npos) {
        error->replace(at, std::string_view("{desktop}").size(), scene.desktop.string());
      }
    }
    EXPECT_EQ(done.error ? std::optional(done.error->message()) : std::nullopt, error);
    EXPECT_EQ(scene.fake.calls(), c.calls);
    if (c.desktop_runs) {
      // Execute may return before the launched program has written its marker, so the check polls
      // for it.
      EXPECT_TRUE(eventually([&] { return fs::exists(scene.marker); })) << "the desktop program ran";
    } else {
      EXPECT_FALSE(fs::exists(scene.marker)) << "the desktop program is not started";
    }
    if (c.also) c.also(scene);
  }
}

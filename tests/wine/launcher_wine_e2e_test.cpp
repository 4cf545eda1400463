// The background launcher (tallowmere-agentw.exe) under Wine: it runs the
// Windows build of the agent against a loopback service with no window, its
// output in a rotating log, restarts it after the back-off when it dies,
// stays alone in its session, pauses while a console agent runs, and stops
// its agent cleanly when it is closed or the session ends.
//
// What Wine cannot show, and what is done instead:
// - A real logoff or shutdown: "wineboot --end-session" sends the session's
//   end messages (WM_QUERYENDSESSION, WM_ENDSESSION) to the launcher's
//   hidden window, which is what Windows does at logoff; the console event
//   Windows sends the agent itself at logoff is the console handler's, which
//   the agent's own tests cover for Ctrl+C.
// - Wine builds no window without a display unless the prefix uses its null
//   graphics driver, which scripts/test-windows-e2e sets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/agent_session.hpp"
#include "support/eventually.hpp"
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
using Lines = std::vector<std::string>;

// The launcher and its agents under Wine are slow to start.
constexpr auto kWait = 40s;

// The log's files from the oldest kept to agent.log, each with line feeds
// only (its byte order mark and CRLF ends checked); missing ones left out.
Lines log_files(const std::string& dir) {
  Lines files;
  for (int n = 5; n >= 1; --n) {
    const std::string path = dir + "/agent.log." + std::to_string(n);
    const std::string older = read_text(path);
    if (older != "<missing>") files.push_back(lf_text(older, path));
  }
  const std::string current = read_text(dir + "/agent.log");
  files.push_back(current == "<missing>" ? current : lf_text(current, "agent.log"));
  return files;
}

std::string whole_log(const std::string& dir) {
  std::string all;
  for (const std::string& file : log_files(dir)) all += file;
  return all;
}

Lines lines_of(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Checks that lines matching `patterns` occur in `log` in that order (other
// lines between them are fine); says which one is missing.
::testing::AssertionResult in_order(const std::string& log, const std::vector<std::string>& patterns) {
  const Lines lines = lines_of(log);
  std::size_t at = 0;
  for (const std::string& pattern : patterns) {
    const std::regex wanted(pattern);
    while (at < lines.size() && !std::regex_search(lines[at], wanted)) ++at;
    if (at == lines.size()) return ::testing::AssertionFailure() << "no line /" << pattern << "/ in order in:\n" << log;
    ++at;
  }
  return ::testing::AssertionSuccess();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const std::string kStamp = "^\\d\\d:\\d\\d:\\d\\d  ";

// The CPU seconds (user and system) that process `pid` has used so far.
double cpu_seconds(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // After the name in parentheses: field 3 (the state) onwards; utime and
  // stime are fields 14 and 15.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  if (fields.size() < 13) return -1;
  return static_cast<double>(std::stoull(fields[11]) + std::stoull(fields[12])) /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A waiting launcher sleeps in its one blocking wait: a loop that polls
// would use most of a core over these seconds, a sleeping one next to none.
::testing::AssertionResult sleeps_while_waiting(int pid) {
  const double before = cpu_seconds(pid);
  std::this_thread::sleep_for(2s);
  const double used = cpu_seconds(pid) - before;
  if (before >= 0 && used < 0.5) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the launcher used " << used << " CPU seconds in 2 s of waiting";
}

class LauncherWine : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(fs::path(agent.config_path()).parent_path());
    fs::remove_all(agent.local_data());
    serve_device(service, key);
    launcher.env = {"TALLOWMERE_LAUNCHER_BACKOFF=1s"};
  }
  void TearDown() override {
    for (const char* image : {"tallowmere-agentw.exe", "tallowmere-agent.exe"}) {
      ignore_error(agent.run_other({"taskkill", "/f", "/im", image}, 20s),
                   "only whatever a failed test left running in the prefix is killed");
    }
    fs::remove_all(fs::path(agent.config_path()).parent_path());
    fs::remove_all(agent.local_data());
  }

  /// Registers the device once, as the owner does with the console entry,
  /// and lets the launcher know it as claimed (as its own registration
  /// would), so that it starts its agent without registering again.
  void register_device() {
    const ProcessResult r = agent.run({"-server", service.address(), "-once", "-mock"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    fs::create_directories(agent.local_data());
    ASSERT_TRUE(write_text(agent.local_data() + "/claimed.json",
                           std::string(R"({"device":")") + kServiceUID + R"(","claimed":true})"));
  }
  std::size_t heartbeats() const { return service.requests("POST", kHeartbeat).size(); }
  std::vector<std::string> log_dir_args() const { return {"--log-dir", windows_path(logs.path())}; }
  std::string log() const { return whole_log(logs.path()); }
  /// The agents the launcher started: their command line names the exe by
  /// its full Windows path (other worktrees' agents do not share it) and
  /// then -claim=false, the arguments separated by NUL bytes.
  std::vector<int> background_agents() const {
    return processes_with(windows_path(launcher.build() + "/tallowmere-agent.exe") + std::string(1, '\0') +
                          "-claim=false");
  }
  bool log_has(const std::string& part) const { return log().find(part) != std::string::npos; }

  /// Asks the launcher to close, as "taskkill" without /f does, and waits.
  void close_launcher(LiveProcess& running) {
    const ProcessResult closed = launcher.run_other({"taskkill", "/im", "tallowmere-agentw.exe"});
    EXPECT_EQ(closed.exit_code, 0) << describe(closed);
    const Exit ended = running.wait(30s);
    EXPECT_EQ(ended.exit_code, 0) << log();
  }

  WineAgent agent;
  WineAgent launcher{"tallowmere-agentw.exe"};
  SigningKey key;
  ScriptedService service;
  TempDir logs;
};

TEST_F(LauncherWine, RunsTheAgentAloneRestartsItAfterAKillAndStopsItWhenClosed) {
  ASSERT_NO_FATAL_FAILURE(register_device());
  const std::size_t registered = heartbeats();
  auto running = launcher.start(log_dir_args());
  ASSERT_TRUE(eventually([&] { return heartbeats() > registered && log_has("heartbeat ok"); }, kWait)) << log();
  EXPECT_TRUE(sleeps_while_waiting(running->pid()));

  // A second launcher in the session leaves at once.
  const ProcessResult second = launcher.run(log_dir_args(), {}, 30s);
  EXPECT_EQ(second.exit_code, 0) << describe(second);
  EXPECT_TRUE(log_has("后台启动器已在本会话中运行，本实例退出")) << log();

  // The agent dies: the launcher says how and starts it again after the
  // back-off, and it heartbeats again.
  const std::vector<int> agents = background_agents();
  ASSERT_EQ(agents.size(), 1u) << log();
  const std::size_t before_kill = heartbeats();
  ASSERT_EQ(::kill(agents.front(), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return heartbeats() > before_kill && count_of(log(), "heartbeat ok") >= 2; }, kWait))
      << log();

  close_launcher(*running);
  EXPECT_TRUE(eventually([&] { return background_agents().empty(); }, 20s));
  EXPECT_TRUE(in_order(log(), {kStamp + "Tallowmere Agent 0\\.1\\.1 后台启动器开始运行",
                               kStamp + "已启动 Agent：.*tallowmere-agent\\.exe -claim=false$",
                               kStamp + "Tallowmere Agent 0\\.1\\.1$", kStamp + "heartbeat ok",
                               kStamp + "后台启动器已在本会话中运行，本实例退出$",
                               kStamp + "Agent 已退出（exit status \\d+），1s 后重启$",
                               kStamp + "已启动 Agent：", kStamp + "heartbeat ok",
                               kStamp + "Agent 已停止（exit status 0）$", kStamp + "后台启动器退出$"}));
  EXPECT_EQ(service.requests("POST", kRegister).size(), 1u) << "-claim=false re-registers nothing";
}

TEST_F(LauncherWine, PausesWhileAConsoleAgentRunsAndResumesAfterIt) {
  ASSERT_NO_FATAL_FAILURE(register_device());
  auto running = launcher.start(log_dir_args());
  ASSERT_TRUE(eventually([&] { return log_has("heartbeat ok"); }, kWait)) << log();

  // The console agent's heartbeat carries the simulated snapshot, the
  // launcher's the probed one: when the first simulated one comes, the
  // launcher's agent has ended.
  std::atomic<int> background_at_first_console_heartbeat = -1;
  service.handle("POST", kHeartbeat, [&](const testkit::Request& request) {
    if (request.body.find(R"("sync_lag":12)") != std::string::npos) {
      int unset = -1;
      background_at_first_console_heartbeat.compare_exchange_strong(unset,
                                                                    static_cast<int>(background_agents().size()));
    }
    return testkit::Reply{200, "{}"};
  });
  auto console = agent.start({"-claim=false", "-mock"});
  ASSERT_TRUE(eventually([&] { return log_has("后台 Agent 暂停"); }, kWait)) << log();
  ASSERT_TRUE(console->await([](const std::string& out, const std::string&) {
    return out.find("heartbeat ok") != std::string::npos;
  }, 40s)) << console->out() << console->err();
  // Only the console agent runs meanwhile, and it began only after the
  // launcher's agent had stopped.
  EXPECT_TRUE(background_agents().empty()) << log();
  EXPECT_EQ(background_at_first_console_heartbeat.load(), 0) << log();
  EXPECT_TRUE(sleeps_while_waiting(running->pid()));

  console->signal(SIGINT);  // Ctrl+C under Wine
  EXPECT_EQ(console->wait(30s).exit_code, 0) << console->err();
  ASSERT_TRUE(eventually([&] { return count_of(log(), "heartbeat ok") >= 2; }, kWait)) << log();

  close_launcher(*running);
  EXPECT_TRUE(in_order(log(), {kStamp + "已启动 Agent：", kStamp + "heartbeat ok",
                               kStamp + "Agent 已停止（exit status 0）$",
                               kStamp + "控制台 Agent 正在运行，后台 Agent 暂停$",
                               kStamp + "控制台 Agent 已结束，后台 Agent 恢复$", kStamp + "已启动 Agent：",
                               kStamp + "heartbeat ok", kStamp + "Agent 已停止（exit status 0）$"}));
}

// Opening the console agent twice: the second is refused (status 1, the
// first's process named), and when the first ends the launcher resumes with
// its own agent alone.
TEST_F(LauncherWine, ASecondConsoleAgentIsRefusedAndTheLauncherResumesAlone) {
  ASSERT_NO_FATAL_FAILURE(register_device());
  auto running = launcher.start(log_dir_args());
  ASSERT_TRUE(eventually([&] { return log_has("heartbeat ok"); }, kWait)) << log();
  auto console = agent.start({"-claim=false", "-mock"});
  ASSERT_TRUE(console->await([](const std::string& out, const std::string&) {
    return out.find("heartbeat ok") != std::string::npos;
  }, 40s)) << console->out() << console->err();

  const ProcessResult second = agent.run({"-claim=false", "-mock"}, {}, 60s);
  EXPECT_EQ(second.exit_code, 1) << describe(second);
  EXPECT_TRUE(second.err.starts_with("Tallowmere Agent: 另一个 Agent（进程 ")) << second.err;
  EXPECT_TRUE(background_agents().empty()) << log();

  console->signal(SIGINT);  // Ctrl+C under Wine
  EXPECT_EQ(console->wait(30s).exit_code, 0) << console->err();
  ASSERT_TRUE(eventually([&] { return log_has("控制台 Agent 已结束，后台 Agent 恢复") && count_of(log(), "heartbeat ok") >= 2; },
                         kWait))
      << log();
  EXPECT_EQ(background_agents().size(), 1u) << log();
  close_launcher(*running);
}

TEST_F(LauncherWine, TheSessionsEndStopsTheAgentCleanly) {
  ASSERT_NO_FATAL_FAILURE(register_device());
  auto running = launcher.start(log_dir_args());
  ASSERT_TRUE(eventually([&] { return log_has("heartbeat ok"); }, kWait)) << log();

  const ProcessResult ended = launcher.run_other({"wineboot", "--end-session"});
  EXPECT_EQ(ended.exit_code, 0) << describe(ended);
  EXPECT_EQ(running->wait(30s).exit_code, 0) << log();
  EXPECT_TRUE(in_order(log(), {kStamp + "heartbeat ok", kStamp + "会话结束，停止 Agent$",
                               kStamp + "Agent 已停止（exit status 0）$", kStamp + "后台启动器退出$"}));
}

// A stand-in agent floods the log with numbered lines cut at odd places; at
// a small limit the log rotates, and every line is whole, in order, in one
// file. Its unfinished last line is written when it is stopped.
TEST_F(LauncherWine, RotatesTheLogWithoutLosingOrCuttingALine) {
  TempDir bin;
  fs::copy_file(launcher.build() + "/tallowmere-agentw.exe", bin.file("tallowmere-agentw.exe"));
  fs::copy_file(launcher.build() + "/tests/fake_agent.exe", bin.file("tallowmere-agent.exe"));
  constexpr std::size_t kLimit = 400;
  WineAgent flooded(bin.file("tallowmere-agentw.exe"));
  flooded.env = {"TALLOWMERE_LAUNCHER_LOG_LIMIT=" + std::to_string(kLimit)};
  auto running = flooded.start(log_dir_args());
  ASSERT_TRUE(eventually([&] { return log_has("flood 99\n"); }, kWait)) << log();
  close_launcher(*running);

  const Lines files = log_files(logs.path());
  ASSERT_GE(files.size(), 3u) << log();
  ASSERT_LT(files.size(), 6u) << "the oldest file was dropped:\n" << log();
  Lines flood;
  for (int n = 0; n <= 5; ++n) {
    const std::string raw = read_text(logs.file(n == 0 ? "agent.log" : "agent.log." + std::to_string(n)));
    if (raw != "<missing>") {
      EXPECT_LE(raw.size(), kLimit) << "file " << n << ":\n" << raw;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].back(), '\n') << "file " << i << ":\n" << files[i];
    for (const std::string& line : lines_of(files[i])) {
      if (line.starts_with("flood")) flood.push_back(line);
    }
  }
  Lines expected;
  for (int n = 0; n < 100; ++n) expected.push_back("flood " + std::to_string(n));
  EXPECT_EQ(flood, expected);
  EXPECT_TRUE(in_order(log(), {"^flood 99$", "^unfinished$", kStamp + "Agent 已停止（exit status 0）$"}));
}

// agent.log held by another program without sharing (the stand-in agent
// itself holds it here, for a second, then falls silent): the lines of that
// time wait in the launcher and come in by its own retries once the file is
// free, followed by a line that says what held them up. The 1 MiB line
// before them is cut at 16 KiB, with the count of bytes cut, and pushes no
// older file out.
TEST_F(LauncherWine, KeepsTheLinesWhileTheLogIsHeldAndCutsALongOne) {
  TempDir bin;
  fs::copy_file(launcher.build() + "/tallowmere-agentw.exe", bin.file("tallowmere-agentw.exe"));
  fs::copy_file(launcher.build() + "/tests/fake_agent.exe", bin.file("tallowmere-agent.exe"));
  WineAgent holding(bin.file("tallowmere-agentw.exe"));
  holding.env = {"TALLOWMERE_FAKE_AGENT_HOLD=" + windows_path(logs.file("agent.log"))};
  auto running = holding.start(log_dir_args());
  ASSERT_TRUE(eventually([&] { return log_has("\ntick 29\n"); }, kWait)) << log();
  EXPECT_TRUE(eventually([&] { return log_has("其间的输出已补上"); }, kWait)) << log();
  close_launcher(*running);

  EXPECT_EQ(log_files(logs.path()).size(), 1u) << "a file was rotated";
  const std::string all = log();
  Lines ticks;
  for (const std::string& line : lines_of(all)) {
    if (line.starts_with("tick ")) ticks.push_back(line);
  }
  Lines expected;
  for (int n = 0; n < 30; ++n) expected.push_back("tick " + std::to_string(n));
  EXPECT_EQ(ticks, expected) << all;
  const std::string long_line = "long " + std::string(16 * 1024 - 5, 'x') + "…（本行过长，已截去 " +
                                std::to_string(5 + 1024 * 1024 - 16 * 1024) + " 字节）";
  EXPECT_NE(all.find("\ntick 9\n" + long_line + "\nheld\ntick 10\n"), std::string::npos) << all;
  EXPECT_TRUE(in_order(all, {"^held$", "^tick 29$", kStamp + "日志曾无法写入（.+），其间的输出已补上$",
                             kStamp + "Agent 已停止（exit status 0）$"}));
}

TEST_F(LauncherWine, HelpAndWrongFlagsGoToStandardError) {
  const ProcessResult help = launcher.run({"--help"}, {}, 30s);
  EXPECT_EQ(help.exit_code, 0) << describe(help);
  EXPECT_NE(help.err.find("-log-dir string"), std::string::npos) << describe(help);
  EXPECT_NE(help.err.find("TALLOWMERE_LAUNCHER_LOG_LIMIT"), std::string::npos) << describe(help);

  const ProcessResult wrong = launcher.run({"-claim=false"}, {}, 30s);
  EXPECT_EQ(wrong.exit_code, 2) << describe(wrong);
  EXPECT_NE(wrong.err.find("flag provided but not defined: -claim"), std::string::npos) << describe(wrong);
}

}  // namespace
}  // namespace tallowmere::testing

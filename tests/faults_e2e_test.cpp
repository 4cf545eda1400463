// The agent program under faults: a service that is away, fails, stalls or
// sends too much; an untrusted certificate; a configuration folder that
// cannot be written; kills and stop signals at awkward moments; a docker
// that hangs. Also where the agent token and URL passwords must never show.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/config.hpp"
#include "support/agent_session.hpp"
#include "support/eventually.hpp"
#include "support/fake_docker.hpp"
#include "support/gate.hpp"
#include "support/http_test_server.hpp"
#include "support/live_process.hpp"
#include "support/log_lines.hpp"
#include "support/process_table.hpp"
#include "support/scratch.hpp"
#include "support/scripted_service.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "support/unread_output_posix.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tallowmere::testing::eventually;
using tallowmere::testing::FakeDocker;
using tallowmere::testing::Gate;
using tallowmere::testing::kClaimCode;
using tallowmere::testing::kCommands;
using tallowmere::testing::kDeviceID;
using tallowmere::testing::kHeartbeat;
using tallowmere::testing::kRegister;
using tallowmere::testing::kServiceUID;
using tallowmere::testing::kToken;
using tallowmere::testing::listed_command;
using tallowmere::testing::LiveProcess;
using tallowmere::testing::ProcessResult;
using tallowmere::testing::read_text;
using tallowmere::testing::registration_reply;
using tallowmere::testing::TempDir;
using tallowmere::unix_now;
using tallowmere::testing::write_text;
using tallowmere::testkit::Reply;
using tallowmere::testkit::ScriptedService;
using tallowmere::testkit::SigningKey;
using Args = std::vector<std::string>;

constexpr char kNoCommands[] = R"({"commands":[]})";
// Beside agent.json while an agent works on it, and left there after.
constexpr char kLockFile[] = "agent.json.lock";

bool has_line(const std::string& out, const std::string& message) {
  // Whole messages are compared, so an expected text followed by anything more does not count as
  // found.
  const auto lines = tallowmere::testing::log_messages_so_far(out);
  return std::find(lines.begin(), lines.end(), message) != lines.end();
}

bool has_line_starting(const std::string& out, const std::string& prefix) {
  const auto lines = tallowmere::testing::log_messages_so_far(out);
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  // With an error code instead of an exception, a missing folder reads as an empty set.
  std::error_code ignored;
  for (const auto& e : fs::directory_iterator(dir, ignored)) names.insert(e.path().filename().string());
  return names;
}

unsigned mode_of(const std::string& path) {
  struct stat st {};
  // Includes the set-id and sticky bits, so a comparison with 0600 also fails when one of those is
  // set. A path that cannot be read gives 0, which no test here expects.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Gives each test its own home folder, signing key and service, and runs the real agent binary
// against them. Members are destroyed in reverse order, so the home folder outlives the service
// and the gate.
class Faults : public ::testing::Test {
 protected:
  TempDir home;
  SigningKey key;
  ScriptedService service;
  Gate gate;  // destroyed before the service, so no request stays held

  std::string config_dir() const { return home.file("config/Tallowmere"); }
  std::string config_path() const { return config_dir() + "/agent.json"; }

  // HOME and XDG_CONFIG_HOME both point into the temporary folder, which keeps agent.json at
  // config_path(). TZ=UTC makes the agent's local time match the gmtime_r stamps that the
  // planted-name test works out.
  std::vector<std::string> env(const std::string& path = "/usr/bin:/bin") const {
    return {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file("config"), "PATH=" + path, "TZ=UTC"};
  }

  ProcessResult run(const Args& args, const std::vector<std::string>& extra_env = {}) const {
    Args argv{"tallowmere-agent"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment = env();
    environment.insert(environment.end(), extra_env.begin(), extra_env.end());
    return tallowmere::testing::run_binary(TALLOWMERE_AGENT_BINARY, argv, environment);
  }

  // The agent in the background, through `sh -c PRELUDE` when one is given
  // (for limits and a umask that only the agent should get).
  std::unique_ptr<LiveProcess> start(const Args& args, const std::string& path = "/usr/bin:/bin",
                                     const std::string& prelude = "") const {
    Args argv{"tallowmere-agent"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (prelude.empty()) return std::make_unique<LiveProcess>(TALLOWMERE_AGENT_BINARY, argv, env(path));
    // After `-c SCRIPT`, sh takes the next word as $0 and the rest as "$@". The binary therefore
    // goes in as $0 and argv's own program name is left out. With the prelude "umask 000" the
    // script is `umask 000; exec "$0" "$@"`. The exec keeps the process id, so signals and /proc
    // lookups through LiveProcess reach the agent and not a shell around it.
    Args shell{"sh", "-c", prelude + "; exec \"$0\" \"$@\"", TALLOWMERE_AGENT_BINARY};
    shell.insert(shell.end(), argv.begin() + 1, argv.end());
    return std::make_unique<LiveProcess>("/bin/sh", shell, env(path));
  }

  // The reply carries the public half of `key`, which is what lets the agent check commands that
  // listed_command signs with the same key.
  void serve_registration() { service.script("POST", kRegister, {{200, registration_reply(key.public_base64())}}); }
};

// ------------------------------------------------------------ the service

TEST_F(Faults, UnreachableServiceEndsTheStartWithoutAFile) {
  std::uint16_t port = 0;
  {
    const tallowmere::testing::TestServer gone([](const auto&) { return tallowmere::testing::CannedReply{}; });
    port = gone.port();
  }
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const struct {
    const char* what;
    Args args;
    std::string shown;  // the address as the error shows it
    std::vector<std::string> env{};
  } cases[] = {
      {"single pass", {"-once", "-server", "http://" + address}, "http://" + address},
      {"run", {"-server", "http://" + address + "/"}, "http://" + address},
      {"password in the address", {"-once", "-server", "http://agent:pw-1f2e3d@" + address},
       "http://agent:xxxxx@" + address},
      {"password of an unreachable proxy", {"-once", "-server", "https://service.invalid"}, "https://service.invalid",
       {"HTTPS_PROXY=http://proxy-user:pw-1f2e3d@" + address}},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run(c.args, c.env);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_TRUE(r.err.starts_with("Tallowmere Agent: POST \"" + c.shown + "/api/v1/agents/register\": "))
        << c.what << ": " << r.err;
    EXPECT_EQ(r.err.find("pw-1f2e3d"), std::string::npos) << c.what;
    EXPECT_EQ(r.out.find("pw-1f2e3d"), std::string::npos) << c.what;
    EXPECT_EQ(entries(config_dir()), std::set<std::string>{kLockFile}) << c.what << ": nothing is saved";
  }
}

TEST_F(Faults, HeartbeatServiceErrorIsLoggedAndTheAgentGoesOn) {
  // Three shapes of a 500 reply: a JSON error is logged as its text with the code in brackets, an
  // empty body falls back to the status, and plain text is shown without its trailing line break.
  const struct {
    const char* what;
    std::string body;
    std::string line;
  } cases[] = {
      {"error body", R"({"code":"db_down","error":"数据库不可用"})", "心跳失败（稍后重试）：数据库不可用 (db_down)"},
      {"no body", "", "心跳失败（稍后重试）：HTTP 500"},
      {"text body", "upstream failed\r\n", "心跳失败（稍后重试）：upstream failed"},
  };
  for (const auto& c : cases) {
    // A service of its own for each case, in place of the fixture's, so the request counts below
    // start from zero.
    ScriptedService svc;
    svc.script("POST", kRegister, {{200, registration_reply(key.public_base64())}});
    svc.script("POST", kHeartbeat, {{500, c.body}});
    svc.script("GET", kCommands, {{200, kNoCommands}});
    auto agent = start({"-mock", "-server", svc.address()});
    // Going on means: the command poll follows the failed heartbeat.
    ASSERT_TRUE(eventually([&] { return !svc.requests("GET", kCommands).empty(); })) << c.what << agent->err();
    ASSERT_TRUE(agent->await([&](const std::string& out, const std::string&) { return has_line(out, c.line); }))
        << c.what << ": " << agent->out();
    agent->signal(SIGTERM);
    const auto exit = agent->wait();
    EXPECT_EQ(exit.exit_code, 0) << c.what;
    EXPECT_EQ(agent->err(), "") << c.what;
    EXPECT_EQ(svc.requests("POST", kHeartbeat).size(), 1u) << c.what << ": no retry before the next tick";
  }
}

// The one slow test: the 30 s limit of an exchange passes in real time.
TEST_F(Faults, StalledServiceIsCutAtTheTimeLimit) {
  using tallowmere::testing::CannedReply;
  using tallowmere::testing::http_reply;
  // Declared before the server because the handler refers to it; it must outlive the last request.
  const std::string reply = registration_reply(key.public_base64());
  tallowmere::testing::TestServer stalling([&](const tallowmere::testing::RecordedRequest& r) {
    const std::string line = r.request_line();
    // The space after the path ends the match, so a longer path with the same beginning would not
    // be taken for this one.
    if (line.starts_with("POST /api/v1/agents/register ")) return CannedReply{http_reply("200 OK", reply), false};
    // Only the heartbeat is left without an answer. Registration and the command poll still work,
    // which shows that the agent gets to the stall and past it.
    if (line.starts_with("POST /api/v1/agent/heartbeat ")) return CannedReply{"", true};
    return CannedReply{http_reply("200 OK", kNoCommands), false};
  });
  auto agent = start({"-mock", "-server", stalling.url()});
  const std::string line = "心跳失败（稍后重试）：POST \"" + stalling.url() +
                           "/api/v1/agent/heartbeat\": no reply within the time limit of 30s";
  // The wait is 60 s because the message cannot appear before the agent's own 30 s limit has run
  // out.
  ASSERT_TRUE(agent->await([&](const std::string& out, const std::string&) { return has_line(out, line); }, 60s))
      << agent->out() << agent->err();
  EXPECT_TRUE(eventually([&] {
    const auto requests = stalling.requests();
    return std::any_of(requests.begin(), requests.end(),
                       [](const auto& r) { return r.request_line().starts_with("GET /api/v1/agent/commands "); });
  })) << "the agent goes on with the command poll";
  agent->signal(SIGINT);
  EXPECT_EQ(agent->wait().exit_code, 0);
  EXPECT_EQ(agent->err(), "");
}

TEST_F(Faults, RepliesAreReadUpToOneMebibyte) {
  constexpr std::size_t kLimit = 1 << 20;
  // Fills up with spaces, which JSON allows between tokens, so the size changes and the meaning
  // does not. For the command list, 13 bytes of head and 2 of tail leave 1048577 - 13 - 2 =
  // 1048562 spaces. `size` must be at least head plus tail, or the unsigned subtraction wraps
  // round.
  const auto padded = [](const std::string& head, const std::string& tail, std::size_t size) {
    return head + std::string(size - head.size() - tail.size(), ' ') + tail;
  };
  const std::string reg = registration_reply(key.public_base64());
  // Exactly at the limit: read whole. One byte over, ending in the closing
  // brace: cut, so it no longer reads. Far over and ignored: no harm.
  service.script("POST", kRegister, {{200, padded(reg.substr(0, reg.size() - 1), "}", kLimit)}});
  // This body is not JSON either, yet the heartbeat must count as ok: its reply is judged by the
  // status.
  service.script("POST", kHeartbeat, {{200, std::string(3 * kLimit, 'x')}});
  service.script("GET", kCommands, {{200, padded("{\"commands\":[", "]}", kLimit + 1)}});
  const ProcessResult r = run({"-once", "-mock", "-server", service.address()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has_line(r.out, std::string("Registered device ") + kServiceUID + " (id=42)")) << r.out;
  EXPECT_TRUE(has_line(r.out, "heartbeat ok · node=true docker=true ports=9/10 lag=12")) << r.out;
  // The cut takes the final brace and leaves the bracket before it, so the array is closed but the
  // object is not. That is why the error speaks of an unexpected end. It is logged and not fatal,
  // hence exit status 0 above.
  EXPECT_TRUE(has_line(r.out, "读取命令失败：解析服务端响应失败：unexpected end of JSON input")) << r.out;
}

TEST_F(Faults, UntrustedCertificateIsRefused) {
  tallowmere::testing::TestServer tls(
      [&](const auto&) {
        return tallowmere::testing::CannedReply{
            tallowmere::testing::http_reply("200 OK", registration_reply(key.public_base64())), false};
      },
      tallowmere::testing::self_signed_identity());
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const ProcessResult r = run({"-once", "-mock", "-server", tls.url(host)});
    EXPECT_EQ(r.exit_code, 1) << host;
    EXPECT_TRUE(r.err.starts_with("Tallowmere Agent: POST \"" + tls.url(host) + "/api/v1/agents/register\": "))
        << r.err;
    EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << host;
  }
  EXPECT_TRUE(tls.requests().empty()) << "no request passes an unverified handshake";
  EXPECT_EQ(entries(config_dir()), std::set<std::string>{kLockFile}) << "nothing is saved";
}

// ------------------------------------------------------- agent.json

TEST_F(Faults, UnwritableConfigKeepsTheOldFileAndLeavesNoTemporary) {
  serve_registration();
  const std::string old_file =
      "{\n  \"server\": \"" + service.address() + "\",\n  \"device_uid\": \"tm-aaaa\",\n  \"device_id\": 7\n}";
  const auto reset = [&] {
    fs::remove_all(config_dir());
    fs::create_directories(config_dir());
    ASSERT_TRUE(write_text(config_path(), old_file));
  };

  {
    SCOPED_TRACE("folders and symbolic links planted at the documented temporary names");
    reset();
    service.script("POST", kHeartbeat, {{200, ""}});
    service.script("GET", kCommands, {{200, kNoCommands}});
    // The documented temporary name carries the local second of the save;
    // a link there must not be followed, nor a folder there stop the save.
    const std::string stolen = home.file("stolen");
    const std::int64_t now = unix_now();
    for (std::int64_t t = now - 2; t <= now + 120; ++t) {
      const std::time_t tt = t;
      std::tm utc{};
      gmtime_r(&tt, &utc);
      char stamp[16];
      std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &utc);
      const std::string planted = config_path() + ".tmp-" + stamp;
      if (t % 2 == 0) {
        fs::create_symlink(stolen, planted);
      } else {
        fs::create_directories(planted + "/inside");
      }
    }
    auto before = entries(config_dir());
    before.insert(kLockFile);
    const ProcessResult r = run({"-once", "-mock", "-server", service.address()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::exists(stolen)) << "written through a planted link: " << read_text(stolen);
    EXPECT_EQ(entries(config_dir()), before) << "the new file replaced agent.json, nothing else stayed";
    const auto loaded = tallowmere::agent::LoadConfig(config_path());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_EQ(loaded->DeviceID, kDeviceID);
  }
  {
    SCOPED_TRACE("the disk fills up in the middle of the write");
    // Files may grow to 512 bytes; the new record is longer. The size-limit
    // signal is the agent's own to ignore: its default would kill mid-write.
    for (const std::string prelude : {"ulimit -f 1; trap '' XFSZ", "ulimit -f 1"}) {
      SCOPED_TRACE(prelude);
      reset();
      auto agent = start({"-once", "-mock", "-server", service.address(), "-name", std::string(600, 'n')},
                         "/usr/bin:/bin", prelude);
      const auto exit = agent->wait();
      EXPECT_EQ(exit.exit_code, 1) << "signal " << exit.term_signal;
      EXPECT_TRUE(agent->err().starts_with("Tallowmere Agent: write " + config_path() + ".tmp-")) << agent->err();
      EXPECT_TRUE(agent->err().ends_with(": file too large\n")) << agent->err();
      EXPECT_EQ(read_text(config_path()), old_file);
      EXPECT_EQ(entries(config_dir()), (std::set<std::string>{"agent.json", kLockFile}));
    }
  }
  {
    SCOPED_TRACE("a folder on the path is a file");
    const std::string blocker = home.file("blocker");
    ASSERT_TRUE(write_text(blocker, "not a folder"));
    const ProcessResult r =
        run({"-once", "-mock", "-server", service.address(), "-config", blocker + "/Tallowmere/agent.json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Tallowmere Agent: mkdir " + blocker + ": not a directory\n");
    EXPECT_EQ(read_text(blocker), "not a folder");
  }
}

// A save interrupted at any point leaves a file that loads: the old record
// or the new one, whole.
TEST_F(Faults, KillAtRandomMomentsDuringRegistrationsNeverLeavesAHalfFile) {
  std::mutex mu;
  // Raised before use, so the first reply carries 101 in the device ID, in tm-uid-101 and in
  // tok-101. A file that mixed two registrations would hold different numbers. The lock is there
  // because the handler may run on the service's threads.
  std::int64_t issued = 100;
  service.handle("POST", kRegister, [&](const tallowmere::testkit::Request&) {
    std::lock_guard lock(mu);
    ++issued;
    return Reply{200, registration_reply(key.public_base64(), "pending", issued, "tm-uid-" + std::to_string(issued),
                                   "tok-" + std::to_string(issued))};
  });
  service.script("POST", kHeartbeat, {{200, ""}});
  service.script("GET", kCommands, {{200, kNoCommands}});
  const Args args{"-mock", "-server", service.address(), "-name", "kill test"};

  // How long a start takes until the registration is logged, to spread the
  // kills over that span.
  std::chrono::microseconds span{};
  {
    const auto began = std::chrono::steady_clock::now();
    auto agent = start(args);
    // This first run measures the time, and it also registers once, so the rounds below normally
    // have an old record to replace.
    ASSERT_TRUE(agent->await([](const std::string& out, const std::string&) {
      return out.find("Registered device") != std::string::npos;
    }));
    span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  }

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // Goes half as far again as the measured span: if registration took 20 ms, the kills fall
  // between 0 and 30 ms. Some then come before the save, some during it and some after it.
  std::uniform_int_distribution<std::int64_t> moment(0, span.count() * 3 / 2);
  int replaced = 0;
  for (int round = 0; round < 30; ++round) {
    // Read before the agent starts, to tell below whether this round got as far as replacing the
    // file.
    const std::string before = read_text(config_path());
    {
      auto agent = start(args);
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      // SIGKILL cannot be caught, so the agent has no chance to tidy up. The wait that follows
      // makes sure it has ended before the file is read.
      agent->signal(SIGKILL);
      agent->wait();
    }
    // Loading must succeed whether or not the file exists, which is why the check for a missing
    // file comes after it. The seed in the messages allows the same delays to be drawn again.
    const auto loaded = tallowmere::agent::LoadConfig(config_path());
    ASSERT_TRUE(loaded.has_value()) << "seed " << seed << " round " << round << ": " << loaded.error().message()
                                    << "\n" << read_text(config_path());
    if (!fs::exists(config_path())) continue;
    // The token and the device ID came in the same reply.
    const auto token = loaded->Token();
    ASSERT_TRUE(token.has_value()) << "seed " << seed << " round " << round;
    EXPECT_EQ(*token, "tok-" + std::to_string(loaded->DeviceID)) << "seed " << seed << " round " << round;
    EXPECT_EQ(loaded->DeviceUID, "tm-uid-" + std::to_string(loaded->DeviceID)) << "seed " << seed;
    // Checked after a kill, this also shows that the file never stands under its final name with a
    // wider mode to be narrowed later.
    EXPECT_EQ(mode_of(config_path()), 0600u);
    // Each registration has a new number, so a replaced file always differs from the one before
    // it.
    if (read_text(config_path()) != before) ++replaced;
  }
  // Informative: how many rounds ended after the rename.
  std::cout << "[ info ] kill rounds that replaced agent.json: " << replaced << " of 30 (seed " << seed << ")\n";
}

// ----------------------------------------------------- child processes

TEST_F(Faults, HangingDockerIsKilledAtItsLimitAndReaped) {
  serve_registration();
  service.script("POST", kHeartbeat, {{200, ""}});
  service.script("GET", kCommands, {{200, kNoCommands}});
  const FakeDocker docker;
  // The script records its own id and that of a sleep it starts in the background, then waits. The
  // sleep inherits the script's output, so killing the script alone would leave a process that
  // still holds the agent's pipe open.
  docker.hook("version", "echo $$ > \"$here/version.pid\"; sleep 60 & echo $! > \"$here/sleep.pid\"; wait; exit 0");
  // The container is reported as exited, which is why node_online is false below, while docker_ok
  // is false because of the version query that never answered.
  docker.answer("ps", "testnet2|exited\n");
  docker.answer("inspect", "", 1);

  auto agent = start({"-server", service.address()}, docker.dir() + ":/usr/bin:/bin");
  // The version query hangs for its 5 s limit, then the heartbeat goes out.
  ASSERT_TRUE(eventually([&] { return !service.requests("GET", kCommands).empty(); }, 30s)) << agent->out();
  const auto heartbeats = service.requests("POST", kHeartbeat);
  // Exactly one: the hanging query delays the heartbeat but must not lead to a second one.
  ASSERT_EQ(heartbeats.size(), 1u);
  EXPECT_NE(heartbeats[0].body.find(R"("node_online":false,"docker_ok":false)"), std::string::npos)
      << heartbeats[0].body;

  // Both files are complete by now, since the script writes them before it waits and the heartbeat
  // comes after the query has been given up.
  const int hung = std::stoi(read_text(docker.dir() + "/version.pid"));
  const int sleeper = std::stoi(read_text(docker.dir() + "/sleep.pid"));
  // A state of 0 means there is no such process. A killed child that the agent had not waited for
  // would still show as 'Z'.
  EXPECT_EQ(tallowmere::testing::process_state(hung), 0) << "the hung docker is gone and reaped";
  // Killed with its whole group; whoever adopted it may not have reaped it yet.
  EXPECT_TRUE(eventually([&] {
    const char state = tallowmere::testing::process_state(sleeper);
    return state == 0 || state == 'Z';
  })) << "its own child was killed too";
  EXPECT_TRUE(tallowmere::testing::children_of(agent->pid()).empty()) << "no child of the agent is left, running or zombie";

  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait().exit_code, 0);
  EXPECT_EQ(agent->err(), "");
}

// The Docker tool found in a folder whose name a shell would act on still
// runs as that one program, with its arguments as they are.
TEST_F(Faults, ShellMetacharactersInTheDockerPathStayLiteral) {
  serve_registration();
  service.script("POST", kHeartbeat, {{200, ""}});
  service.script("GET", kCommands, {{200, kNoCommands}});
  // The name holds command substitution in both forms, a separator, a pipe, an ampersand and a
  // redirection. It has no colon, because PATH would be split there.
  const std::string folder = home.file("d $(touch made-by-shell) `touch made-too`; x|y&z>w");
  fs::create_directories(folder);
  // The script is copied by hand because FakeDocker picks its own folder, and here the folder's
  // name is the point of the test.
  fs::copy_file(fs::path(TALLOWMERE_TEST_DATA) / "probe" / "fake-docker", folder + "/docker");
  fs::permissions(folder + "/docker", fs::perms::owner_all);
  ASSERT_TRUE(write_text(folder + "/ps.out", "testnet2|exited\n"));

  // A shell would make its files in the agent's working folder.
  const tallowmere::testing::CwdGuard cwd(home.path());
  auto agent = start({"-once", "-server", service.address()}, folder + ":/usr/bin:/bin");
  EXPECT_EQ(agent->wait().exit_code, 0) << agent->err();
  // The match stops at "ports=", which leaves the port counts open; without -mock they come from
  // the machine the test runs on.
  EXPECT_TRUE(has_line_starting(agent->out(), "heartbeat ok · node=false docker=true ports=")) << agent->out();
  // The log puts each argument in its own brackets, so this shows that the pipe and the braces
  // arrived inside one argument and that docker was called these three times and no more.
  EXPECT_EQ(read_text(folder + "/calls.log"),
            "[version][--format][{{.Server.Version}}]\n[ps][-a][--format][{{.Names}}|{{.State}}]\n"
            "[inspect][-f][{{.Config.Image}}][testnet2]\n");
  EXPECT_FALSE(fs::exists(home.file("made-by-shell")));
  EXPECT_FALSE(fs::exists(home.file("made-too")));
}

// ------------------------------------------------------------- signals

TEST_F(Faults, StopSignalDuringAHeartbeat) {
  serve_registration();
  // Holds the request inside the handler, so the signal is sure to reach an agent that is waiting
  // for a reply.
  service.handle("POST", kHeartbeat, [&](const tallowmere::testkit::Request&) {
    gate.pass();
    return Reply{200, ""};
  });
  service.script("GET", kCommands, {{200, kNoCommands}});
  // The same signal ends differently by mode: the long-running agent treats it as a normal stop
  // and exits with 0, while the single pass has not done its work and exits with 1.
  const struct {
    const char* what;
    bool once;
    int signal;
    int status;
  } cases[] = {
      {"run, SIGINT", false, SIGINT, 0},
      {"run, SIGTERM", false, SIGTERM, 0},
      {"once, SIGTERM", true, SIGTERM, 1},
  };
  // The cases share one service and its list of requests grows, so each waits for one more than
  // those before it: the second case goes on when the count reaches 2.
  std::size_t heartbeats = 0;
  for (const auto& c : cases) {
    Args args{"-mock", "-server", service.address()};
    if (c.once) args.push_back("-once");
    auto agent = start(args);
    ASSERT_TRUE(eventually([&] { return service.requests("POST", kHeartbeat).size() > heartbeats; }))
        << c.what << agent->err();
    ++heartbeats;
    agent->signal(c.signal);
    // The held request is let go only after the agent has ended.
    const auto exit = agent->wait();
    EXPECT_EQ(exit.exit_code, c.status) << c.what;
    const std::string failure = "POST \"" + service.address() + "/api/v1/agent/heartbeat\": context canceled";
    // The single pass reports the broken request as its final error. The long-running agent logs
    // it like any other failed heartbeat and keeps its error stream empty.
    if (c.once) {
      EXPECT_EQ(agent->err(), "Tallowmere Agent: " + failure + "\n") << c.what;
    } else {
      EXPECT_EQ(agent->err(), "") << c.what;
      EXPECT_TRUE(has_line(agent->out(), "心跳失败（稍后重试）：" + failure)) << c.what << agent->out();
    }
  }
}

TEST_F(Faults, StopSignalsDuringALongStartDocker) {
  serve_registration();
  service.script("POST", kHeartbeat, {{200, ""}});
  service.script("POST", "/api/v1/agent/commands/5/result", {{200, ""}});
  const struct {
    const char* what;
    std::vector<int> signals;
  } cases[] = {
      {"SIGINT", {SIGINT}},
      {"SIGTERM", {SIGTERM}},
      {"SIGINT twice", {SIGINT, SIGINT}},
  };
  for (const auto& c : cases) {
    // Set again for each case, so that the first poll of the new agent gets command 5 and the next
    // poll gets none.
    service.script("GET", kCommands, {{200, "{\"commands\":[" + listed_command(key, 5, "start_docker") + "]}"},
                                      {200, kNoCommands}});
    const FakeDocker docker;
    // The failing version query says that Docker is not running, so the agent goes on to the
    // `desktop` call, where the hook holds it.
    docker.answer("version", "Cannot connect to the Docker daemon\n", 1);
    docker.answer("ps", "");
    docker.hook("desktop", "echo $$ > \"$here/desktop.pid\"; sleep 120 & echo $! > \"$here/sleep.pid\"; wait");

    auto agent = start({"-server", service.address()}, docker.dir() + ":/usr/bin:/bin");
    const std::string pid_file = docker.dir() + "/sleep.pid";
    // The shell creates the file before echo writes to it, so mere existence could still mean an
    // empty file and std::stoi would throw.
    ASSERT_TRUE(eventually([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }))
        << c.what << agent->out() << agent->err();
    // The hook writes this file before sleep.pid, so it needs no wait of its own.
    const int desktop = std::stoi(read_text(docker.dir() + "/desktop.pid"));
    agent->signal(c.signals.front());
    if (c.signals.size() > 1) {
      // The second one once the first has been acted on: the desktop start is ended.
      EXPECT_TRUE(eventually([&] { return tallowmere::testing::process_state(desktop) == 0; })) << c.what;
      // A second signal during the shutdown must not end the agent by its default action; the exit
      // status below has to be 0 here too.
      agent->signal(c.signals[1]);
    }
    // Well before the 90 s limit of the desktop start.
    const auto exit = agent->wait(20s);
    EXPECT_FALSE(exit.killed_at_limit) << c.what;
    EXPECT_EQ(exit.exit_code, 0) << c.what;
    EXPECT_EQ(agent->err(), "") << c.what;
    EXPECT_TRUE(has_line(agent->out(), "命令 #5 start_docker 失败：没有找到 Docker Desktop，无法自动启动"))
        << c.what << agent->out();
    EXPECT_EQ(tallowmere::testing::process_state(desktop), 0) << c.what << ": ended and reaped";
    const int sleeper = std::stoi(read_text(pid_file));
    // The sleep is a grandchild and passes to another parent when the hook dies, so a zombie that
    // nobody has collected yet also counts as ended.
    EXPECT_TRUE(eventually([&] {
      const char state = tallowmere::testing::process_state(sleeper);
      return state == 0 || state == 'Z';
    })) << c.what;
  }
}

// ------------------------------------------------------------- secrets

// Through failed heartbeats, refused and failed commands and failed
// reports, the clear token never shows; the file is owner-only whatever
// the umask.
TEST_F(Faults, TokenStaysSecretOnFailurePaths) {
  serve_registration();
  service.script("POST", kHeartbeat, {{500, R"({"code":"e","error":"heartbeat refused"})"}});
  // The command is signed as "recheck" and renamed afterwards, so the signature no longer fits the
  // content. The 7 is the length of the word replaced.
  std::string forged = listed_command(key, 8, "recheck");
  forged.replace(forged.find("recheck"), 7, "recheck2");
  // Command 7 is properly signed but not supported, command 8 has the broken signature, and the
  // 502 that follows makes a later poll fail as well. Each takes a different error path that might
  // print the token.
  service.script("GET", kCommands,
                 {{200, "{\"commands\":[" + listed_command(key, 7, "reboot") + "," + forged + "]}"},
                  {502, ""}});
  service.script("POST", "/api/v1/agent/commands/7/result", {{500, ""}});
  service.script("POST", "/api/v1/agent/commands/8/result", {{500, ""}});

  // With umask 000 nothing is masked off, so the owner-only modes checked at the end must come
  // from the agent itself.
  auto agent = start({"-mock", "-server", service.address()}, "/usr/bin:/bin", "umask 000");
  ASSERT_TRUE(agent->await([](const std::string& out, const std::string&) {
    return has_line_starting(out, "拒绝未验签命令 #8：");
  })) << agent->out();
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait().exit_code, 0);

  const std::string out = agent->out();
  EXPECT_TRUE(has_line(out, "心跳失败（稍后重试）：heartbeat refused (e)")) << out;
  EXPECT_TRUE(has_line(out, "命令 #7 reboot 失败：不支持的命令：reboot")) << out;
  EXPECT_TRUE(has_line(out, "拒绝未验签命令 #8：命令签名验证失败")) << out;
  const auto requests = service.requests();
  // Registration, heartbeat, command poll and at least one result report. The second entry is the
  // first request after registration and so the first to carry the token.
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[1].authorization.value_or(""), std::string("Bearer ") + kToken) << "the token was in use";

  const std::string file = read_text(config_path());
  // The base64 form is searched for too, since a token that was merely encoded would be as good as
  // in the clear.
  for (const std::string& secret : {std::string(kToken), tallowmere::testkit::base64_of(kToken)}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << out;
    EXPECT_EQ(agent->err().find(secret), std::string::npos);
    EXPECT_EQ(file.find(secret), std::string::npos) << file;
  }
  EXPECT_EQ(mode_of(config_path()), 0600u);
  EXPECT_EQ(mode_of(config_dir()), 0700u);
  // The agent had to create this parent folder as well, and with umask 000 a plain mkdir would
  // have left it open to everyone.
  EXPECT_EQ(mode_of(home.file("config")), 0700u) << "missing parents are made owner-only too";
}

// ------------------------------------------------------- abuse

// Several agents started on one agent.json in the same moment: one at a
// time works on it, the others are refused, and every save is one whole
// record.
TEST_F(Faults, ConcurrentAgentsOnOneConfigTakeTurns) {
  std::mutex mu;
  std::int64_t issued = 200;
  service.handle("POST", kRegister, [&](const tallowmere::testkit::Request&) {
    std::lock_guard lock(mu);
    ++issued;
    // Records of different lengths, so an interleaved write shows.
    return Reply{200, registration_reply(key.public_base64(), "pending", issued, "tm-uid-" + std::to_string(issued),
                                   "tok-" + std::to_string(issued) + std::string(issued % 7 * 40, 'x'))};
  });
  service.script("POST", kHeartbeat, {{200, ""}});
  service.script("GET", kCommands, {{200, kNoCommands}});
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<LiveProcess>> agents;
    for (int i = 0; i < 4; ++i) agents.push_back(start({"-once", "-mock", "-server", service.address()}));
    int ran = 0;
    for (auto& agent : agents) {
      const auto exit = agent->wait();
      if (exit.exit_code == 0) {
        ++ran;
      } else {
        EXPECT_EQ(exit.exit_code, 1) << "round " << round;
        // The holder's process ID when it has written it already.
        EXPECT_TRUE(std::regex_match(agent->err(), std::regex("Tallowmere Agent: 另一个 Agent(（进程 [0-9]+）| )正在使用 "
                                                              ".*；同一份配置同时只能运行一个 Agent\n")))
            << agent->err();
        EXPECT_EQ(agent->out(), "") << "round " << round << ": a refused agent does nothing";
      }
    }
    EXPECT_GE(ran, 1) << "round " << round;
    const auto loaded = tallowmere::agent::LoadConfig(config_path());
    ASSERT_TRUE(loaded.has_value()) << "round " << round << ": " << loaded.error().message() << "\n"
                                    << read_text(config_path());
    const auto token = loaded->Token();
    ASSERT_TRUE(token.has_value()) << "round " << round;
    EXPECT_EQ(token->substr(0, token->find('x')), "tok-" + std::to_string(loaded->DeviceID)) << "round " << round;
    EXPECT_EQ(loaded->DeviceUID, "tm-uid-" + std::to_string(loaded->DeviceID)) << "round " << round;
    EXPECT_EQ(entries(config_dir()), (std::set<std::string>{"agent.json", kLockFile})) << "round " << round;
  }
}

// A second agent on an agent.json that an agent works on says which one and
// ends; once the first has gone, however it went, the next one runs.
TEST_F(Faults, SecondAgentOnOneConfigIsRefused) {
  serve_registration();
  service.script("POST", kHeartbeat, {{200, ""}});
  service.script("GET", kCommands, {{200, kNoCommands}});
  const Args run_args{"-mock", "-server", service.address()};
  const struct {
    const char* what;
    int first_ends_by;
    int exit_code;  // of the first agent
  } cases[] = {
      {"the first stops", SIGTERM, 0},
      {"the first is killed", SIGKILL, -1},
  };
  for (const auto& c : cases) {
    auto first = start(run_args);
    ASSERT_TRUE(first->await([](const std::string& out, const std::string&) { return has_line_starting(out, "heartbeat ok"); }))
        << c.what << ": " << first->err();
    const std::string refusal = "Tallowmere Agent: 另一个 Agent（进程 " + std::to_string(first->pid()) + "）正在使用 " +
                                config_path() + "；同一份配置同时只能运行一个 Agent\n";
    // The first agent's next heartbeat is 15 s away.
    const std::size_t registrations = service.requests("POST", kRegister).size();
    const std::size_t heartbeats = service.requests("POST", kHeartbeat).size();
    for (const Args& second : {Args{"-once", "-mock", "-server", service.address()}, run_args,
                               Args{"-claim=false", "-mock"}}) {
      const ProcessResult r = run(second);
      EXPECT_EQ(r.exit_code, 1) << c.what;
      EXPECT_EQ(r.err, refusal) << c.what;
      EXPECT_EQ(r.out, "") << c.what;
    }
    EXPECT_EQ(service.requests("POST", kRegister).size(), registrations) << c.what << ": a refused agent sends nothing";
    EXPECT_EQ(service.requests("POST", kHeartbeat).size(), heartbeats) << c.what << ": a refused agent sends nothing";
    // Neither looks at agent.json.
    for (const Args& quick : {Args{"-version"}, Args{"-h"}}) EXPECT_EQ(run(quick).exit_code, 0) << c.what;

    first->signal(c.first_ends_by);
    EXPECT_EQ(first->wait().exit_code, c.exit_code) << c.what;
    const ProcessResult next = run({"-once", "-mock", "-server", service.address()});
    EXPECT_EQ(next.exit_code, 0) << c.what << ": " << next.err;
  }
}

// `tallowmere-agent ... | head -1`: the reader goes away, the agent's next
// log line finds a closed pipe and is dropped; the agent carries on.
TEST_F(Faults, ClosedStandardOutputDoesNotEndTheAgent) {
  serve_registration();
  service.handle("POST", kHeartbeat, [](const tallowmere::testkit::Request&) {
    // Time for `head` to take its line and leave before the next line comes.
    std::this_thread::sleep_for(1s);
    return Reply{200, ""};
  });
  service.script("GET", kCommands, {{200, kNoCommands}});
  // With the default action for SIGPIPE, whatever this test process ignores.
  const Args shell{"bash", "-c",
                   "env --default-signal=PIPE \"$0\" \"$@\" | head -1; echo \"agent status ${PIPESTATUS[0]}\" >&2",
                   TALLOWMERE_AGENT_BINARY, "-once", "-mock", "-server", service.address()};
  // Bash runs the pipeline, so this process is not the agent. `env` replaces itself with the
  // agent, and the first entry of PIPESTATUS is therefore the agent's own status.
  LiveProcess agent("/bin/bash", shell, env());
  const auto exit = agent.wait();
  // This is the status of the closing echo and says nothing about the agent; the next check does.
  EXPECT_EQ(exit.exit_code, 0);
  // A shell reports death by a signal as 128 plus its number, and SIGPIPE is 13, which gives 141.
  EXPECT_NE(agent.err().find("agent status 0\n"), std::string::npos) << "141 is death by SIGPIPE: " << agent.err();
  EXPECT_EQ(tallowmere::testing::log_messages_so_far(agent.out()).front(), "Registered device " + std::string(kServiceUID) + " (id=42)");
}

// A paused terminal, an unread `| less`: standard output takes nothing from
// the agent's start. Heartbeats and command polls go all the same, a stop
// signal ends the agent, and the lines that waited are written once the
// output moves.
TEST_F(Faults, BlockedStandardOutputHoldsUpNothing) {
  serve_registration();
  service.script("POST", kHeartbeat, {{200, ""}});
  service.script("GET", kCommands, {{200, kNoCommands}});
  const struct {
    const char* what;
    int signal;
    bool output_moves;  // the test reads the pipe before the signal
  } cases[] = {
      {"SIGTERM, output blocked throughout", SIGTERM, false},
      {"SIGINT, output blocked throughout", SIGINT, false},
      {"SIGTERM once the output moved", SIGTERM, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(config_dir());
    const std::size_t heartbeats = service.requests("POST", kHeartbeat).size();
    const std::size_t polls = service.requests("GET", kCommands).size();
    const std::string err_path = home.file("agent-err.txt");
    tallowmere::testing::UnreadOutput agent(TALLOWMERE_AGENT_BINARY,
                                            {"tallowmere-agent", "-mock", "-server", service.address()}, env(),
                                            tallowmere::testing::UnreadOutput::Start::full, err_path);
    ASSERT_TRUE(agent.started()) << c.what;
    EXPECT_TRUE(eventually([&] { return service.requests("GET", kCommands).size() > polls; }))
        << c.what << ": the run loop is held up";
    EXPECT_GT(service.requests("POST", kHeartbeat).size(), heartbeats) << c.what;
    if (c.output_moves) {
      EXPECT_TRUE(eventually([&] { return has_line_starting(agent.read_for(100ms), "heartbeat ok · "); }))
          << c.what << ": " << agent.read_for(0ms);
      EXPECT_EQ(tallowmere::testing::log_messages_so_far(agent.read_for(0ms)).front(),
                "Registered device " + std::string(kServiceUID) + " (id=42)")
          << c.what << ": the lines that waited come in order";
    }
    agent.signal(c.signal);
    // A generous bound: the agent gives its blocked output a moment only.
    EXPECT_EQ(agent.wait(20s), std::optional<int>(0)) << c.what << ": the stop was not honoured";
    EXPECT_EQ(read_text(err_path), "") << c.what;
  }
}

// A docker that floods its output for the whole of its time limit: the
// agent keeps a bounded part, drains the rest and sends its heartbeat.
TEST_F(Faults, FloodingDockerUnderAMemoryLimit) {
  serve_registration();
  service.script("POST", kHeartbeat, {{200, ""}});
  service.script("GET", kCommands, {{200, kNoCommands}});
  const FakeDocker docker;
  // The exec turns the hook into `yes`, which writes without end, so each of these calls stops
  // only when the agent kills it.
  for (const char* name : {"version", "ps", "inspect", "exec"}) docker.hook(name, "exec yes 0123456789abcdef");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers reserve far more address space than any limit allows.
  const std::string prelude = "true";
#else
  // The unit is KiB, so the agent gets a little under 1 GiB of address space. If it kept the whole
  // flood, allocations would start to fail.
  const std::string prelude = "ulimit -v 1000000";
#endif
  auto agent = start({"-server", service.address()}, docker.dir() + ":/usr/bin:/bin", prelude);
  // Several queries may each run to their time limit before the heartbeat goes out, hence the long
  // wait.
  ASSERT_TRUE(eventually([&] { return !service.requests("POST", kHeartbeat).empty(); }, 60s)) << agent->err();
  // Read while the agent still runs, because the entry goes away with the process. VmHWM is the
  // highest resident size so far, so a peak that has already passed still counts.
  const std::string status = read_text("/proc/" + std::to_string(agent->pid()) + "/status");
  const auto at = status.find("VmHWM:");
  ASSERT_NE(at, std::string::npos) << status;
  // Skips the six characters of "VmHWM:"; std::stol passes over the blanks and stops at the unit
  // after the number.
  const long peak_kib = std::stol(status.substr(at + 6));
  EXPECT_LT(peak_kib, 256 * 1024) << "peak resident memory in KiB";
  agent->signal(SIGTERM);
  const auto exit = agent->wait();
  EXPECT_EQ(exit.exit_code, 0) << "signal " << exit.term_signal << ": " << agent->err();
}

// A -config that is no regular file, or far too large to be ours, is
// refused at once with its reason; the file is left as it is.
TEST_F(Faults, ConfigThatIsNotAFileOfOursIsRefused) {
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. An agent
  // that simply opened the path would hang.
  const std::string fifo = home.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = home.file("big.json");
  ASSERT_TRUE(write_text(big, "{\"name\": \"" + std::string(5 << 20, 'n') + "\"}"));
  const struct {
    const char* what;
    std::string path;
    std::string reason;
  } cases[] = {
      {"FIFO without a writer", fifo, "read " + fifo + ": not a regular file"},
      {"endless device", "/dev/zero", "read /dev/zero: not a regular file"},
      {"5 MiB file", big, "read " + big + ": file too large"},
  };
  for (const auto& c : cases) {
    auto agent = start({"-once", "-mock", "-server", service.address(), "-config", c.path});
    // A stop signal must work even if the read had blocked.
    if (!agent->await([](const std::string&, const std::string& err) { return !err.empty(); }, 10s)) {
      // Sent only when no error has appeared within 10 s, so that a blocked agent ends by the
      // signal and the checks below report what is wrong.
      agent->signal(SIGTERM);
    }
    const auto exit = agent->wait(10s);
    EXPECT_FALSE(exit.killed_at_limit) << c.what;
    EXPECT_EQ(exit.exit_code, 1) << c.what;
    EXPECT_EQ(agent->err(), "Tallowmere Agent: 读取配置失败：" + c.reason + "\n") << c.what;
  }
  // The text around the letters is 10 bytes before and 2 after, which makes the 12 on top of 5
  // MiB.
  EXPECT_EQ(fs::file_size(big), (5u << 20) + 12) << "the large file is untouched";
  // The configuration is read before anything is sent, so a refused file must not lead to a
  // registration.
  EXPECT_TRUE(service.requests().empty());
}

// Text from the service reaches the log with its control characters shown
// escaped, and the claim block's address hides a password.
TEST_F(Faults, ServiceTextCannotForgeLogLinesAndTheClaimAddressHidesAPassword) {
  std::string reply = registration_reply(key.public_base64());
  const std::string code = std::string(R"("claim_code":")") + kClaimCode + "\"";
  // In the raw string these are JSON escapes. The agent decodes them to a real escape character, a
  // line break and a C1 control, which if printed as they are would clear the screen and start a
  // second, false log line.
  reply.replace(reply.find(code), code.size(), R"("claim_code":"PI\u001b[2J\n00:00:00  heartbeat ok\u009b")");
  service.script("POST", kRegister, {{200, reply}});
  service.script("POST", kHeartbeat, {{200, ""}});
  service.script("GET", kCommands, {{200, kNoCommands}});
  const std::string address = service.address();
  const std::string with_password = "http://agent:pw-1f2e3d@" + address.substr(7);
  const ProcessResult r = run({"-once", "-mock", "-server", with_password});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Also a raw string: the backslashes are expected in the output as visible characters, and all
  // of it stays on one line.
  EXPECT_TRUE(has_line(r.out, R"(  Claim code: PI\x1b[2J\n00:00:00  heartbeat ok\u009b)")) << r.out;
  EXPECT_TRUE(has_line(r.out, "  Open:       http://agent:xxxxx@" + address.substr(7) + "/app")) << r.out;
  EXPECT_EQ(r.out.find("pw-1f2e3d"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

// The host name as the device name: the longest name Linux allows is read
// whole, then cut to 40 code points. Needs a UTS namespace of its own.
TEST_F(Faults, LongestHostNamesNameTheDevice) {
  // Tries the namespace first, so that a machine without the privilege skips the test with a clear
  // notice instead of failing.
  if (std::system("unshare -u true 2>/dev/null") != 0) {
    GTEST_SKIP() << "\n\n*** SKIPPED: no private UTS namespace here (`unshare -u` needs root); the 63/64-byte host "
                    "name cases did NOT run ***\n";
  }
  // Each of the 21 characters takes 3 bytes, 63 in all, and the "x" added below makes 64. That is
  // only 22 code points, under the limit of 40, so this name must come through uncut; a cut by
  // bytes would shorten it.
  std::string chinese;
  for (int i = 0; i < 21; ++i) chinese += "主";
  const struct {
    const char* what;
    std::string host;
    std::string name;
  } cases[] = {
      {"63 bytes", std::string(63, 'h'), std::string(63, 'h').substr(0, 40)},
      {"64 bytes", "a" + std::string(63, 'h'), "a" + std::string(39, 'h')},
      {"64 bytes of UTF-8, 22 code points", chinese + "x", chinese + "x"},
  };
  service.script("POST", kHeartbeat, {{200, ""}});
  service.script("GET", kCommands, {{200, kNoCommands}});
  for (const auto& c : cases) {
    serve_registration();
    // Starts each case without a record, so the name cannot come from an agent.json that the case
    // before it saved.
    fs::remove_all(config_dir());
    // Through /proc: the hostname tool refuses names that are not ASCII.
    const Args shell{"unshare", "-u", "sh", "-c", "printf %s \"$0\" > /proc/sys/kernel/hostname && exec \"$@\"",
                     c.host, TALLOWMERE_AGENT_BINARY, "-once", "-mock", "-server", service.address()};
    // The inner sh gets the host name as $0 and the agent's command line as "$@". It sets the name
    // inside the new namespace and then becomes the agent, so the machine's own host name stays as
    // it was.
    LiveProcess agent("/usr/bin/unshare", shell, env());
    const auto exit = agent.wait();
    EXPECT_EQ(exit.exit_code, 0) << c.what << ": " << agent.err();
    // The list grows from case to case, so the last entry is the one this agent sent.
    const auto registrations = service.requests("POST", kRegister);
    ASSERT_FALSE(registrations.empty()) << c.what;
    EXPECT_NE(registrations.back().body.find("\"name\":\"" + c.name + "\""), std::string::npos)
        << c.what << ": " << registrations.back().body;
  }
}

}  // namespace

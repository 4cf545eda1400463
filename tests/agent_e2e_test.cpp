// The agent program run as a user runs it against a scripted service:
// registration, agent.json, the claim block, heartbeats, fatal errors and
// stop signals.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "project_version.hpp"
#include "support/agent_session.hpp"
#include "support/gate.hpp"
#include "support/signing_key.hpp"

namespace tallowmere::testing {
namespace {

using testkit::Reply;
using testkit::Request;
using testkit::SigningKey;
using Lines = std::vector<std::string>;

// The agent program is run against a scripted service, and each run is judged by its exit code,
// its output, the requests received and the text of agent.json. Tests that need a stored identity
// call `registered` first; later runs in the same session start from the file it leaves. A reply
// scripted once serves several runs, and scripting the same method and path again replaces it. The
// signal tests build on the same fixture and hold a reply back behind a gate, so that the signal
// comes while a request is under way.
std::string claim_url(const AgentSession& s) { return s.server() + "/app"; }

// What an unbound device logs at registration. The blank lines are part of the comparison, so they
// must stay in step with the program's output.
Lines claim_block(const AgentSession& s) {
  return {std::string("Registered device ") + kServiceUID + " (id=42)",
          "",
          std::string("  Claim code: ") + kClaimCode,
          "  Open:       " + claim_url(s),
          "  Expires:    2023-11-14 22:13:20",
          ""};
}

// `a` is taken by value because it is extended and returned; `b` is only read.
Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The sealed token stored in the file, or "" when there is none.
std::string sealed_token(const std::string& file) {
  // Static, so the pattern is compiled once. It spans both line breaks, the indent and the comma,
  // and so matches only a whole line in the layout of expected_file, never the first or last
  // member. An empty value and a missing line both give "", so a caller that needs a token has to
  // check for that.
  static const std::regex sealed("\n  \"agent_token_sealed\": \"([^\"]*)\",\n");
  std::smatch found;
  return std::regex_search(file, found, sealed) ? found[1].str() : "";
}

// The full text, byte for byte: member order, indent and no line break after the last brace. The
// sealed token is passed in because a test cannot foretell it. kNameJson brings its own quotes. 60
// is the interval saved when no -interval is given.
std::string expected_file(const AgentSession& s, const std::string& sealed, const std::string& key) {
  return "{\n"
         "  \"server\": \"" + s.server() + "\",\n"
         "  \"device_uid\": \"" + kServiceUID + "\",\n"
         "  \"device_id\": 42,\n"
         "  \"agent_token_sealed\": \"" + sealed + "\",\n"
         "  \"command_public_key\": \"" + key + "\",\n"
         "  \"name\": " + kNameJson + ",\n"
         "  \"interval_seconds\": 60\n"
         "}";
}

// Follows symbolic links. A missing path does not throw, so the caller's comparison fails instead.
std::filesystem::perms perms_of(const std::string& path) { return std::filesystem::status(path).permissions(); }

// gtest builds a new fixture for each test, so the key and the session, with its file and its
// recorded requests, are not shared between tests.
class AgentE2E : public ::testing::Test {
 protected:
  // A first registration with -mock -once; the file it leaves.
  std::string registered() {
    // This script stays in force after the helper returns, so a later run that registers gets the
    // same unbound reply unless the test scripts another. The checks use EXPECT because gtest's
    // ASSERT macros cannot be used in a function that returns a value.
    s.service.script("POST", kRegister, {{200, registration_reply(key.public_base64())}});
    const ProcessResult r = s.run({"-server", s.server(), "-name", kName, "-mock", "-once"});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    const std::string file = s.config_text();
    // The sealed token is read out and put back into the expected text, so everything but its
    // value is checked. If its line were missing, the two texts would differ.
    EXPECT_EQ(file, expected_file(s, sealed_token(file), key.public_base64()));
    return file;
  }

  // Counts over the whole life of the service, not over one run. Tests with several runs therefore
  // take a reading beforehand and compare against it.
  std::size_t count(std::string_view method, std::string_view path) const {
    return s.service.requests(method, path).size();
  }

  // The public half goes out in the registration replies and is what agent.json must store; the
  // private half signs commands.
  SigningKey key;
  AgentSession s;
};

// Checks in full the run that `registered` repeats for other tests: the three requests in order,
// then the file with its permissions.
TEST_F(AgentE2E, FirstRegistrationThroughTheProgram) {
  s.service.script("POST", kRegister, {{200, registration_reply(key.public_base64())}});
  const std::int64_t before = unix_now();
  const ProcessResult r = s.run({"-server", s.server(), "-name", kName, "-mock", "-once"});
  const std::int64_t after = unix_now();
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  // The claim block comes before the heartbeat line, so the user sees the code even if the
  // heartbeat should fail.
  EXPECT_EQ(log_messages(r.out), concat(claim_block(s), {kMockHeartbeat}));

  const std::vector<Request> requests = s.service.requests();
  // Registration, heartbeat and poll, in order of arrival. ASSERT, because the indexing below
  // would otherwise run past the end.
  ASSERT_EQ(requests.size(), 3u);
  const Request& reg = requests[0];
  EXPECT_EQ(reg.method, "POST");
  EXPECT_EQ(reg.path, kRegister);
  EXPECT_EQ(reg.user_agent, "Tallowmere-Agent/" + std::string(tallowmere::kProjectVersion));
  EXPECT_EQ(reg.content_type, "application/json");
  EXPECT_FALSE(reg.authorization.has_value()) << "a new device has no token to show";
  // The UID is made up by the agent, so it is cut out of the body. The text {"device_uid":" is 15
  // characters long, and tm- with 32 hex digits makes 35. On a body shorter than 15, substr throws
  // and the test fails.
  const std::string made_uid = reg.body.substr(15, 35);
  EXPECT_TRUE(std::regex_match(made_uid, std::regex("tm-[0-9a-f]{32}"))) << reg.body;
  // With the UID put back, the whole body is fixed, including the order of its members. From the
  // reply on, the service's UID takes the place of this one, as the file shows.
  EXPECT_EQ(reg.body, R"({"device_uid":")" + made_uid + R"(","name":)" + kNameJson +
                          R"(,"platform":"windows","agent_version":")" + std::string(tallowmere::kProjectVersion) + R"("})");

  const Request& beat = requests[1];
  EXPECT_EQ(beat.method, "POST");
  EXPECT_EQ(beat.path, kHeartbeat);
  // The token arrives in the registration reply and is shown from the very next request on.
  EXPECT_EQ(beat.authorization, std::string("Bearer ") + kToken);
  EXPECT_EQ(beat.user_agent, "Tallowmere-Agent/" + std::string(tallowmere::kProjectVersion));
  EXPECT_EQ(mask_capture_time(beat.body, before, after), kMockSnapshot);

  const Request& poll = requests[2];
  EXPECT_EQ(poll.method, "GET");
  EXPECT_EQ(poll.path, kCommands);
  EXPECT_EQ(poll.authorization, std::string("Bearer ") + kToken);
  EXPECT_EQ(poll.body, "");

  const std::string file = s.config_text();
  const std::string sealed = sealed_token(file);
  EXPECT_FALSE(sealed.empty()) << file;
  // Sealing must change the text: the clear token may not occur anywhere within the sealed one.
  EXPECT_EQ(sealed.find(kToken), std::string::npos);
  EXPECT_EQ(file, expected_file(s, sealed, key.public_base64()));
  using std::filesystem::perms;
  // Exact equality, so any right for group or others fails. The directory needs the execute bit as
  // well, or its owner could not enter it.
  EXPECT_EQ(perms_of(s.config_path()), perms::owner_read | perms::owner_write);
  EXPECT_EQ(perms_of(s.config_dir()), perms::owner_all);
}

TEST_F(AgentE2E, BoundDeviceShowsNoClaimCode) {
  s.service.script("POST", kRegister, {{200, registration_reply(key.public_base64(), "bound")}});
  const ProcessResult r = s.run({"-server", s.server(), "-name", kName, "-mock", "-once"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  // A single line replaces the claim block, and the heartbeat follows just the same.
  EXPECT_EQ(log_messages(r.out), (Lines{std::string("Registered device ") + kServiceUID + " (id=42)",
                                        "Device is already bound to a Pi account.", kMockHeartbeat}));
}

TEST_F(AgentE2E, ClaimFalseSkipsRegistrationOnlyWithAUsableIdentity) {
  const std::string file = registered();

  // The stored server and identity serve; the stored token goes out.
  const ProcessResult r = s.run({"-claim=false", "-mock", "-once"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  // The heartbeat line alone: nothing about a registration may be logged when none takes place.
  EXPECT_EQ(log_messages(r.out), Lines{kMockHeartbeat});
  EXPECT_EQ(count("POST", kRegister), 1u) << "only the first run registered";
  const auto beats = s.service.requests("POST", kHeartbeat);
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(beats[1].authorization, std::string("Bearer ") + kToken);
  // A run without registration must leave the stored text as it was, the sealed token included.
  EXPECT_EQ(s.config_text(), file);

  // A different server clears the stored identity and token, so even
  // -claim=false registers, as a new device.
  testkit::ScriptedService other;
  // A second service with its own request list, so what the moved agent sends cannot be mixed up
  // with the requests to the first.
  other.script("POST", kRegister, {{200, registration_reply(key.public_base64(), "bound")}});
  other.script("POST", kHeartbeat, {{200, "{}"}});
  other.script("GET", kCommands, {{200, "{}"}});
  const ProcessResult moved = s.run({"-server", other.address(), "-claim=false", "-mock", "-once"});
  ASSERT_EQ(moved.exit_code, 0) << describe(moved);
  const auto regs = other.requests("POST", kRegister);
  ASSERT_EQ(regs.size(), 1u);
  // The token belongs to the first server and must not be shown to the second.
  EXPECT_FALSE(regs[0].authorization.has_value());
  // The device UID given by the first service and the stored name are still sent, although the
  // token is not.
  EXPECT_EQ(regs[0].body, std::string(R"({"device_uid":")") + kServiceUID + R"(","name":)" + kNameJson +
                              R"(,"platform":"windows","agent_version":")" + std::string(tallowmere::kProjectVersion) + R"("})");
  EXPECT_NE(s.config_text().find("  \"server\": \"" + other.address() + "\",\n"), std::string::npos)
      << s.config_text();
}

TEST_F(AgentE2E, RegisteringAgainPresentsTheStoredToken) {
  // Needed only for the file it leaves: the token, the UID and the name presented below all come
  // from there.
  registered();
  // The stored name wins over -name.
  const ProcessResult r = s.run({"-name", "Other", "-mock", "-once"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  // The reply is still the unbound one from `registered`, so the claim block appears a second
  // time.
  EXPECT_EQ(log_messages(r.out), concat(claim_block(s), {kMockHeartbeat}));
  const auto regs = s.service.requests("POST", kRegister);
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[1].authorization, std::string("Bearer ") + kToken);
  EXPECT_EQ(regs[1].body, std::string(R"({"device_uid":")") + kServiceUID + R"(","name":)" + kNameJson +
                              R"(,"platform":"windows","agent_version":")" + std::string(tallowmere::kProjectVersion) + R"("})")
      << "the service's device UID and the stored name";
  // The sealed token is read anew from the file, so the test does not ask for the same sealed text
  // as after the first run.
  EXPECT_EQ(s.config_text(), expected_file(s, sealed_token(s.config_text()), key.public_base64()));
}

// The command line alone decides the interval, which a registration saves.
TEST_F(AgentE2E, IntervalIsSavedFromTheCommandLine) {
  s.service.script("POST", kRegister, {{200, registration_reply(key.public_base64(), "bound")}});
  struct Case {
    std::vector<std::string> flag;
    std::string saved;
  };
  // Anything under 15 seconds, zero and negative values included, is saved as 15. A fraction is
  // dropped, so 20.7s gives 20, and 1m30s is 60 + 30 = 90. Both ways of writing the flag occur.
  const Case cases[] = {
      {{"-interval=5s"}, "15"},  {{"-interval", "-1h"}, "15"}, {{"-interval=0"}, "15"},
      {{"-interval=20.7s"}, "20"}, {{"-interval=1m30s"}, "90"}, {{}, "60"},
  };
  // The runs share one session, so the order matters: the last case has no flag and finds 90 in
  // the file from the case before, yet must save 60.
  for (const Case& c : cases) {
    std::vector<std::string> args{"-server", s.server(), "-mock", "-once"};
    args.insert(args.end(), c.flag.begin(), c.flag.end());
    const ProcessResult r = s.run(args);
    const std::string what = c.flag.empty() ? "default" : c.flag.back();
    EXPECT_EQ(r.exit_code, 0) << what << describe(r);
    const std::string file = s.config_text();
    // The interval is the last member, so the end of the file is enough. The closing line break
    // and brace pin down where the number ends.
    const std::string tail = ",\n  \"interval_seconds\": " + c.saved + "\n}";
    EXPECT_TRUE(file.ends_with(tail)) << what << "\n" << file;
  }
}

// Refused registrations end the program and leave agent.json as it was.
TEST_F(AgentE2E, RefusedRegistrationIsFatalAndKeepsTheFile) {
  // The stored key and token are what the refusals work against: a changed command key can only be
  // noticed when there is an earlier one to compare with.
  const std::string file = registered();
  const SigningKey other_key;
  struct Case {
    const char* what;
    Reply reply;
    std::string error;
  };
  // The changed key comes in an otherwise good reply, so the comparison with the stored key alone
  // makes it fatal. In the last case a device_id of 0 counts as missing even though a UID is
  // given.
  const Case cases[] = {
      {"conflict",
       {409, R"({"code":"device_exists","error":"device already registered"})"},
       "Tallowmere Agent: 设备已注册但本机没有可用 Agent token。请删除 " + s.config_path() +
           " 后重新注册，或在 Portal 后台解绑\n"},
      {"command key changed",
       {200, registration_reply(other_key.public_base64())},
       "Tallowmere Agent: 服务端命令公钥已变化。若确认服务端重建了数据库，请删除本机 agent.json 后重新注册\n"},
      {"token rejected", {401, R"({"error":"no"})"}, "Tallowmere Agent: agent unauthorized\n"},
      {"reply without identity", {200, R"({"device_id":0,"device_uid":"tm-x"})"},
       "Tallowmere Agent: 服务端注册响应缺少 device_id/device_uid\n"},
  };
  for (const Case& c : cases) {
    s.service.script("POST", kRegister, {c.reply});
    const std::size_t beats = count("POST", kHeartbeat);
    // Without -once the program would go on to its loop if the refusal were not fatal, so both
    // ways must end with the same status and the same error.
    for (const char* once : {"-once", "-once=false"}) {
      const ProcessResult r = s.run({"-mock", once});
      EXPECT_EQ(r.exit_code, 1) << c.what << once << describe(r);
      // Errors go to the error stream alone, so a refused registration logs nothing on the normal
      // output.
      EXPECT_EQ(r.out, "") << c.what << once;
      EXPECT_EQ(r.err, c.error) << c.what << once;
      EXPECT_EQ(s.config_text(), file) << c.what << once;
    }
    EXPECT_EQ(count("POST", kHeartbeat), beats) << c.what << ": no heartbeat after a failed registration";
  }
}

TEST_F(AgentE2E, EmptyServerIsFatalBeforeAnyRequest) {
  const std::string file = registered();
  const std::size_t requests = s.service.requests().size();
  // An empty -server is taken as given and does not fall back on the server stored in the file,
  // which would have worked.
  const ProcessResult r = s.run({"-server=", "-mock", "-once"});
  EXPECT_EQ(r.exit_code, 1) << describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Tallowmere Agent: 初始化 API 客户端失败：server 不能为空\n");
  EXPECT_EQ(s.config_text(), file);
  // The total over all methods and paths is unchanged, so not even a registration was tried.
  EXPECT_EQ(s.service.requests().size(), requests);
}

TEST_F(AgentE2E, OnceEndsWithTheHeartbeatOutcome) {
  struct Case {
    const char* what;
    Reply reply;
    int status;
    std::string err;
    Lines log;
  };
  // A 200 is accepted whatever its body. For other errors the service's text is shown with its
  // code in brackets, while a 401 gives a fixed text and needs no body.
  const Case cases[] = {
      {"accepted", {200, "not json"}, 0, "", {kMockHeartbeat}},
      {"service error", {500, R"({"code":"overloaded","error":"try later"})"}, 1,
       "Tallowmere Agent: try later (overloaded)\n", {}},
      {"token rejected", {401, ""}, 1, "Tallowmere Agent: agent unauthorized\n", {}},
  };
  // With the identity stored, -claim=false below skips the registration, and the heartbeat is the
  // first request that can fail.
  registered();
  for (const Case& c : cases) {
    s.service.script("POST", kHeartbeat, {c.reply});
    const std::size_t polls = count("GET", kCommands);
    const ProcessResult r = s.run({"-claim=false", "-mock", "-once"});
    EXPECT_EQ(r.exit_code, c.status) << c.what << describe(r);
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(log_messages(r.out), c.log) << c.what;
    // One further poll after an accepted heartbeat, none after a failed one.
    EXPECT_EQ(count("GET", kCommands), polls + (c.status == 0 ? 1 : 0))
        << c.what << ": commands only after a heartbeat";
  }
}

TEST_F(AgentE2E, TokenRejectedOnTheFirstHeartbeatEndsTheRun) {
  registered();
  s.service.script("POST", kHeartbeat, {{401, R"({"code":"revoked","error":"token revoked"})"}});
  const std::size_t polls = count("GET", kCommands);
  // There is no -once and no signal, so the run can end only because the token was refused.
  const ProcessResult r = s.run({"-claim=false", "-mock"}, {}, std::chrono::seconds(10));
  EXPECT_EQ(r.exit_code, 1) << describe(r);
  // Under -once a 401 gives only the bare error; here the user is told which file to delete.
  EXPECT_EQ(r.err, "Tallowmere Agent: Agent token 已被服务端拒绝；请删除 " + s.config_path() + " 后重新注册\n");
  // Both opening lines precede the first heartbeat, and no line for the failure joins them in the
  // log.
  EXPECT_EQ(log_messages(r.out), (Lines{"Tallowmere Agent " + std::string(tallowmere::kProjectVersion), std::string("Device: ") + kServiceUID}));
  EXPECT_EQ(count("GET", kCommands), polls) << "no command is fetched";
}

TEST_F(AgentE2E, TheClearTokenIsNeverShownOrStored) {
  s.service.script("POST", kRegister, {{200, registration_reply(key.public_base64())}});
  // A command whose signature covers other bytes fails, and its report still carries the token.
  s.service.script("GET", kCommands,
                   {{200, R"({"commands":[{"id":5,"device_id":42,"action":"recheck","status":"pending",)"
                          R"("created_at":1700000000,"expires_at":4102444800,"signature":")" +
                              key.sign("{}") + "\"}]}"}});
  // Three runs that end in different ways: success with a refused command, a token rejected by the
  // heartbeat, and a conflict at registration. Each goes through other messages that might print
  // the token. The scripts in between change the outcome of the next run, so their order must be
  // kept.
  std::vector<ProcessResult> runs;
  runs.push_back(s.run({"-server", s.server(), "-name", kName, "-mock", "-once"}));
  s.service.script("POST", kHeartbeat, {{401, ""}});
  runs.push_back(s.run({"-claim=false", "-mock"}, {}, std::chrono::seconds(10)));
  s.service.script("POST", kRegister, {{409, R"({"error":"exists"})"}});
  runs.push_back(s.run({"-mock", "-once"}));

  EXPECT_EQ(runs[0].exit_code, 0) << describe(runs[0]);
  EXPECT_EQ(runs[1].exit_code, 1) << describe(runs[1]);
  EXPECT_EQ(runs[2].exit_code, 1) << describe(runs[2]);
  const auto reports = s.service.requests("POST", "/api/v1/agent/commands/5/result");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].body, R"({"error":"命令签名验证失败","status":"failed"})");
  EXPECT_EQ(reports[0].authorization, std::string("Bearer ") + kToken) << "the token was in use";
  for (const ProcessResult& r : runs) {
    EXPECT_EQ(r.out.find(kToken), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;
  }
  const std::string file = s.config_text();
  // Shows that a token is stored at all; otherwise not finding the clear one would prove nothing.
  EXPECT_FALSE(sealed_token(file).empty()) << file;
  EXPECT_EQ(file.find(kToken), std::string::npos) << file;
}

// ---------------------------------------------------------------- signals

using tallowmere::testing::Gate;

// Adds a gate to the fixture, so a test can be sure that a request is still unanswered when its
// signal is sent.
class AgentSignals : public AgentE2E {
 protected:
  // Runs before the base class takes the session down, so a handler still waiting at the gate is
  // let go and does not keep the service from stopping.
  ~AgentSignals() override { gate->open(); }

  // The handler holds its own share of the gate and a copy of the reply. It lives in the session,
  // a member of the base, and so outlasts this class's `gate` member.
  void stall(const std::string& method, const std::string& path, Reply reply) {
    s.service.handle(method, path, [g = gate, reply](const Request&) {
      g->pass(std::chrono::seconds(20));
      return reply;
    });
  }
  // True once the service has seen a further request to METHOD PATH.
  std::function<bool(const ProcessResult&)> arrived(std::string method, std::string path) {
    // The count is taken when the condition is made, not when it is first tried. It must therefore
    // be made just before its run, or requests from an earlier run would satisfy it. The returned
    // function uses the fixture and must not outlive it.
    const std::size_t seen = count(method, path);
    return [this, method, path, seen](const ProcessResult&) { return count(method, path) > seen; };
  }

  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

TEST_F(AgentSignals, InterruptDuringRegistration) {
  // The test never opens the gate itself, so the agent is still waiting for its reply when the
  // interrupt comes.
  stall("POST", kRegister, {200, registration_reply(key.public_base64())});

  ProcessResult r = s.run({"-server", s.server(), "-mock"}, {{arrived("POST", kRegister), SIGINT}});
  EXPECT_EQ(r.signals_sent, 1);
  EXPECT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "") << "a stop by the user is no error";

  // With -once the caller asked for one complete pass, so being interrupted is a failure: status 1
  // and an error line, where the run above ended with 0.
  r = s.run({"-server", s.server(), "-mock", "-once"}, {{arrived("POST", kRegister), SIGINT}});
  EXPECT_EQ(r.signals_sent, 1);
  EXPECT_EQ(r.exit_code, 1) << describe(r);
  EXPECT_EQ(r.out, "");
  const std::string prefix = "Tallowmere Agent: ";
  // The wording after the prefix is left open; only the prefix, the address and the single line
  // are checked.
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
  EXPECT_NE(r.err.find(s.server() + kRegister), std::string::npos) << "names the interrupted request: " << r.err;
  // The first line break must also be the last character. Empty text would pass here too, as npos
  // equals 0 - 1, but it fails the prefix check above.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;

  EXPECT_EQ(count("POST", kHeartbeat), 0u);
  EXPECT_EQ(s.config_text(), "<missing>") << "an interrupted registration saves nothing";
}

TEST_F(AgentSignals, TerminationInTheRunLoop) {
  s.service.script("POST", kRegister, {{200, registration_reply(key.public_base64(), "bound")}});
  // After the first heartbeat and the first poll the loop waits for its ticks.
  const auto looping = [this](const ProcessResult& so_far) {
    // Both conditions are needed: the service may have the poll before the heartbeat line has been
    // read from the program's output.
    return count("GET", kCommands) > 0 && so_far.out.find(kMockHeartbeat) != std::string::npos;
  };
  const ProcessResult r = s.run({"-server", s.server(), "-mock"}, {{looping, SIGTERM}});
  EXPECT_EQ(r.signals_sent, 1);
  EXPECT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  const Lines log = log_messages(r.out);
  const Lines start{std::string("Registered device ") + kServiceUID + " (id=42)",
                    "Device is already bound to a Pi account.", "Tallowmere Agent " + std::string(tallowmere::kProjectVersion),
                    std::string("Device: ") + kServiceUID, kMockHeartbeat};
  ASSERT_GE(log.size(), start.size()) << r.out;
  // Only the beginning is compared, since further lines may follow before the signal takes effect.
  // The size check above keeps the iterators in range.
  EXPECT_EQ(Lines(log.begin(), log.begin() + static_cast<long>(start.size())), start);
}

TEST_F(AgentSignals, FurtherSignalsWhileWindingDownChangeNothing) {
  s.service.script("POST", kRegister, {{200, registration_reply(key.public_base64(), "bound")}});
  // Holds the first heartbeat open, so the first signal interrupts it and the others arrive while
  // the program is ending.
  stall("POST", kHeartbeat, {200, "{}"});
  const auto always = [](const ProcessResult&) { return true; };
  const auto wound_down = [](const ProcessResult& so_far) {
    return so_far.out.find("心跳失败（稍后重试）：") != std::string::npos;
  };
  const ProcessResult r = s.run({"-server", s.server(), "-mock"},
                                {{arrived("POST", kHeartbeat), SIGINT}, {always, SIGTERM}, {wound_down, SIGINT}});
  // The third signal waits for a log line that may be seen only when the program has already
  // ended, so two are enough.
  EXPECT_GE(r.signals_sent, 2);
  EXPECT_EQ(r.exit_code, 0) << describe(r) << "signals sent: " << r.signals_sent;
  // Ended by its own exit, not killed by the default action of a later signal.
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.err, "");
  const Lines log = log_messages(r.out);
  ASSERT_GE(log.size(), 5u) << r.out;
  // Two lines for the registration and two at the start come first, so index 4 is the heartbeat.
  // The reason after the colon is left open.
  EXPECT_EQ(log[4].substr(0, std::string("心跳失败（稍后重试）：").size()), "心跳失败（稍后重试）：")
      << "the interrupted first heartbeat is logged and the run goes on to its end";
  EXPECT_EQ(count("GET", kCommands), 0u) << "a cancelled poll sends nothing";
}

}  // namespace
}  // namespace tallowmere::testing

#include "agent/runner.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "agent/config.hpp"
#include "agent/http_client.hpp"
#include "project_version.hpp"
#include "support/log_lines.hpp"
#include "support/manual_clock.hpp"
#include "support/scripted_service.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "support/scratch.hpp"

namespace tallowmere::agent {
namespace {

using std::chrono::seconds;
using testkit::ManualClock;
using testkit::Reply;
using testkit::ScriptedService;
using testkit::SigningKey;

constexpr std::int64_t kNow = 1'700'000'000;  // the manual clock's calendar start: 2023-11-14 22:13:20 UTC
constexpr std::int64_t kDeviceID = 9;
const std::string kUID = "tm-0123456789abcdef0123456789abcdef";
const std::string kRegister = "/api/v1/agents/register";
const std::string kHeartbeat = "/api/v1/agent/heartbeat";
const std::string kCommands = "/api/v1/agent/commands";
const std::string kNoCommands = R"({"commands":[]})";

std::string resultPath(std::int64_t id) { return "/api/v1/agent/commands/" + std::to_string(id) + "/result"; }

// Sets the local time zone for one test and puts the old one back.
using tallowmere::testing::ZoneGuard;

class FakeExecutor : public CommandExecutor {
 public:
  std::function<Execution(const Command&)> behaviour = [](const Command&) {
    return Execution{json::Encoded{R"({"ok":true})"}, std::nullopt};
  };
  std::vector<Command> executed;

  Execution Execute(const Context&, const Command& command) override {
    executed.push_back(command);
    return behaviour(command);
  }
};

// A service, a client of it, a runner on the manual clock and a config path
// in a fresh folder: one per scenario.
struct Harness {
  Harness() {
    auto made = NewClient(service.address());
    EXPECT_TRUE(made.has_value());
    if (made) client = *made;
    runner.ServiceClient = &client;
    runner.Settings.Server = service.address();
    runner.Settings.DeviceUID = kUID;
    runner.Settings.Name = "Pi PC";
    runner.Settings.IntervalSeconds = 60;
    runner.ConfigPath = dir.path() + "/Tallowmere/agent.json";
    runner.Mock = true;
    runner.Executor = &executor;
    runner.Out = &out;
    runner.clock = &clock;
  }

  // A device that registered earlier: ID, sealed token and command key.
  void registered(const SigningKey& key, const std::string& token = "tok-1") {
    runner.Settings.DeviceID = kDeviceID;
    ASSERT_TRUE(runner.Settings.SetToken(token).has_value());
    runner.Settings.CommandPublicKey = key.public_base64();
  }

  // The logged messages; every line must carry its "hh:mm:ss  " stamp.
  std::vector<std::string> logged() const { return testing::log_messages(out.str()); }

  testing::TempDir dir;
  ManualClock clock{WallTime(seconds(kNow))};
  ScriptedService service{&clock};
  Client client;
  FakeExecutor executor;
  std::ostringstream out;
  Runner runner;
};

// The canonical bytes a command is signed over (ASCII actions, compact args).
std::string canonical(std::int64_t id, std::int64_t deviceID, const std::string& action,
                      const std::optional<std::string>& args, std::int64_t created, std::int64_t expires) {
  return "{\"id\":" + std::to_string(id) + ",\"device_id\":" + std::to_string(deviceID) + ",\"action\":\"" + action +
         "\",\"args\":" + args.value_or("null") + ",\"created_at\":" + std::to_string(created) +
         ",\"expires_at\":" + std::to_string(expires) + "}";
}

struct Cmd {
  std::int64_t id = 0;
  std::int64_t deviceID = kDeviceID;  // sent and signed
  std::string action = "recheck";
  std::optional<std::string> args{};  // as sent on the wire
  std::int64_t expires = kNow + 300;
  std::int64_t created = kNow - 10;
  // What the signature covers when it differs from the command sent.
  std::optional<std::string> signedAction{};
  std::optional<std::string> signedArgs{};
  std::optional<std::string> signature{};  // a fixed signature text instead
};

std::string wire(const Cmd& c, const SigningKey& key) {
  const auto signedArgs = c.signedArgs ? c.signedArgs : c.args;
  const std::string signature =
      c.signature.value_or(key.sign(canonical(c.id, c.deviceID, c.signedAction.value_or(c.action), signedArgs, c.created, c.expires)));
  std::string out = "{\"id\":" + std::to_string(c.id) + ",\"device_id\":" + std::to_string(c.deviceID) +
                    ",\"action\":\"" + c.action + "\"";
  if (c.args) out += ",\"args\":" + *c.args;
  out += ",\"status\":\"pending\",\"created_at\":" + std::to_string(c.created) +
         ",\"expires_at\":" + std::to_string(c.expires) + ",\"signature\":\"" + signature + "\"}";
  return out;
}

std::string commandList(const std::vector<Cmd>& commands, const SigningKey& key) {
  std::string out = "{\"commands\":[";
  for (std::size_t i = 0; i < commands.size(); ++i) out += (i ? "," : "") + wire(commands[i], key);
  return out + "]}";
}

// ---------------------------------------------------------------- logf

// Fails the first write, then works again.
class FlakyBuffer : public std::stringbuf {
 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (failures_++ == 0) return 0;
    return std::stringbuf::xsputn(s, n);
  }

 private:
  int failures_ = 0;
};

TEST(RunnerLog, LineFormat) {
  ZoneGuard zone("UTC0");
  Harness h;
  h.runner.logf("a %s b %d c %v %v %v", std::string("x"), std::int64_t{-42}, true, false, Error("boom"));
  h.runner.logf("");
  h.runner.logf("%d%%", 5u);
  EXPECT_EQ(h.out.str(), "22:13:20  a x b -42 c true false boom\n22:13:20  \n22:13:20  5%%\n");
}

TEST(RunnerLog, ControlCharactersInArgumentsAreShownEscaped) {
  ZoneGuard zone("UTC0");
  Harness h;
  h.runner.logf("code: %s", std::string("AB\x1b[2J\nforged line\r\x7f\xc2\x9b\xff 命令 \"q\" \\x"));
  h.runner.logf("%v", Error("boom\n22:13:20  heartbeat ok"));
  EXPECT_EQ(h.out.str(),
            "22:13:20  code: AB\\x1b[2J\\nforged line\\r\\x7f\\u009b\\xff 命令 \"q\" \\x\n"
            "22:13:20  boom\\n22:13:20  heartbeat ok\n");
}

TEST(RunnerLog, LongArgumentsAreCutOnACharacterWithTheCountCut) {
  ZoneGuard zone("UTC0");
  Harness h;
  const auto chinese = [](int characters) {
    std::string text;
    for (int i = 0; i < characters; ++i) text += "命";
    return text;
  };
  // 4 KiB hold 1365 characters of three bytes and one byte more.
  h.runner.logf("a %s b %v c %s", std::string(5000, 'x'), Error(chinese(1366)), std::string(4096, 'y'));
  EXPECT_EQ(h.out.str(), "22:13:20  a " + std::string(4096, 'x') + "…（内容过长，已截去 904 字节） b " + chinese(1365) +
                             "…（内容过长，已截去 3 字节） c " + std::string(4096, 'y') + "\n");
}

TEST(RunnerLog, FailedWriteIsDroppedAndLaterLinesStillGo) {
  ZoneGuard zone("UTC0");
  Harness h;
  FlakyBuffer buffer;
  std::ostream stream(&buffer);
  h.runner.Out = &stream;
  h.runner.logf("lost");
  h.runner.logf("kept");
  EXPECT_EQ(buffer.str(), "22:13:20  kept\n");
}

// ------------------------------------------------------ preparation

TEST(RunnerPrepare, RefusesUnusableRunner) {
  Harness h;
  h.runner.ServiceClient = nullptr;
  h.runner.Out = nullptr;
  auto got = h.runner.prepare(Context::background());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "client 未初始化");
  EXPECT_EQ(h.runner.Out, nullptr);

  h.runner.ServiceClient = &h.client;
  h.runner.Settings.Server = "";
  got = h.runner.prepare(Context::background());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "server 未配置");
  EXPECT_EQ(h.runner.Out, &std::cout) << "standard output becomes the log";
  EXPECT_TRUE(h.service.requests().empty());
}

TEST(RunnerPrepare, WhenRegistrationIsSkipped) {
  const SigningKey key;
  const std::string sealedElsewhere = "c2VhbGVkIG9uIGFub3RoZXIgbWFjaGluZQ==";
  const struct {
    const char* what;
    bool force;
    std::int64_t deviceID;
    std::optional<std::string> token;   // sealed here
    std::optional<std::string> sealed;  // a stored text that does not unseal
    bool registers;
    std::optional<std::string> bearer;  // Authorization of the registration
  } cases[] = {
      {"-claim=false, stored ID and token", false, 5, "tok-a", std::nullopt, false, std::nullopt},
      {"-claim=false, stored ID, no token", false, 5, std::nullopt, std::nullopt, true, std::nullopt},
      {"-claim=false, no ID, stored token", false, 0, "tok-b", std::nullopt, true, "Bearer tok-b"},
      {"-claim, stored ID and token", true, 5, "tok-c", std::nullopt, true, "Bearer tok-c"},
      {"-claim, token that does not unseal", true, 5, std::nullopt, sealedElsewhere, true, std::nullopt},
  };
  for (const auto& c : cases) {
    Harness h;
    h.runner.ForceRegister = c.force;
    h.runner.Settings.DeviceID = c.deviceID;
    if (c.token) {
      ASSERT_TRUE(h.runner.Settings.SetToken(*c.token).has_value()) << c.what;
    }
    if (c.sealed) h.runner.Settings.AgentTokenSealed = *c.sealed;
    h.service.script("POST", kRegister,
                     {{200, R"({"device_id":5,"device_uid":")" + kUID + R"(","status":"bound"})"}});

    auto got = h.runner.prepare(Context::background());
    EXPECT_TRUE(got.has_value()) << c.what << ": " << (got ? "" : got.error().message());
    const auto registrations = h.service.requests("POST", kRegister);
    ASSERT_EQ(registrations.size(), c.registers ? 1u : 0u) << c.what;
    if (c.registers) {
      EXPECT_EQ(registrations[0].authorization, c.bearer) << c.what;
    }
  }
}

TEST(RunnerPrepare, UnsealableTokenWithoutClaimFailsBeforeSending) {
  Harness h;
  h.runner.Settings.DeviceID = 5;
  h.runner.Settings.AgentTokenSealed = "c2VhbGVkIG9uIGFub3RoZXIgbWFjaGluZQ==";
  const auto cause = h.runner.Settings.Token();
  ASSERT_FALSE(cause.has_value());

  auto got = h.runner.prepare(Context::background());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "读取 Agent token 失败（可能换了 Windows 账户）：" + cause.error().message());
  ASSERT_NE(got.error().cause(), nullptr);
  EXPECT_EQ(got.error().cause()->message(), cause.error().message());
  EXPECT_TRUE(h.service.requests().empty());
}

// ------------------------------------------------------ registration

TEST(RunnerRegister, SavesIdentityAndPrintsClaimBlock) {
  ZoneGuard zone("CST-8");
  const SigningKey key;
  Harness h;
  h.service.script("POST", kRegister,
                   {{200, R"({"device_id":42,"device_uid":"tm-from-service","status":"pending",)"
                          R"("claim_code":"ABCD-1234","claim_expires_at":1700003600,)"
                          R"("agent_token":"tok-secret","command_public_key":")" +
                              key.public_base64() + R"("})"}});
  h.service.script("POST", kHeartbeat, {{200, ""}});
  h.service.script("GET", kCommands, {{200, kNoCommands}});

  ASSERT_TRUE(h.runner.Once(Context::background()).has_value());

  const auto registrations = h.service.requests("POST", kRegister);
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].body, R"({"device_uid":"tm-0123456789abcdef0123456789abcdef","name":"Pi PC",)"
                                   R"("platform":"windows","agent_version":")" + std::string(tallowmere::kProjectVersion) + R"("})");
  EXPECT_EQ(registrations[0].authorization, std::nullopt) << "no stored token, no bearer";

  const std::string sealed = h.runner.Settings.AgentTokenSealed;
  ASSERT_FALSE(sealed.empty());
  EXPECT_EQ(h.runner.Settings.Token().value_or(""), "tok-secret");
  const std::string file = testing::read_text(h.runner.ConfigPath);
  EXPECT_EQ(file, "{\n"
                  "  \"server\": \"" + h.service.address() + "\",\n"
                  "  \"device_uid\": \"tm-from-service\",\n"
                  "  \"device_id\": 42,\n"
                  "  \"agent_token_sealed\": \"" + sealed + "\",\n"
                  "  \"command_public_key\": \"" + key.public_base64() + "\",\n"
                  "  \"name\": \"Pi PC\",\n"
                  "  \"interval_seconds\": 60\n"
                  "}");
  EXPECT_EQ(file.find("tok-secret"), std::string::npos) << "the token is stored only sealed";

  const auto heartbeats = h.service.requests("POST", kHeartbeat);
  ASSERT_EQ(heartbeats.size(), 1u);
  EXPECT_EQ(heartbeats[0].authorization, "Bearer tok-secret");

  EXPECT_EQ(h.logged(), (std::vector<std::string>{
                            "Registered device tm-from-service (id=42)",
                            "",
                            "  Claim code: ABCD-1234",
                            "  Open:       " + h.service.address() + "/app",
                            "  Expires:    2023-11-15 07:13:20",
                            "",
                            "heartbeat ok · node=true docker=true ports=9/10 lag=12",
                        }));
  EXPECT_EQ(h.out.str().find("tok-secret"), std::string::npos) << "the token is never logged";
}

TEST(RunnerRegister, StatusDecidesTheClaimBlock) {
  ZoneGuard zone("CST-8");
  const struct {
    const char* what;
    std::string reply;
    std::vector<std::string> log;
  } cases[] = {
      {"bound", R"({"device_id":3,"device_uid":"tm-x","status":"bound","claim_code":"C"})",
       {"Registered device tm-x (id=3)", "Device is already bound to a Pi account."}},
      {"Bound is not bound", R"({"device_id":3,"device_uid":"tm-x","status":"Bound","claim_code":"C"})",
       {"Registered device tm-x (id=3)", "", "  Claim code: C", "  Open:       @/app",
        "  Expires:    1970-01-01 08:00:00", ""}},
      {"no claim code, no expiry", R"({"device_id":3,"device_uid":"tm-x"})",
       {"Registered device tm-x (id=3)", "", "  Claim code: ", "  Open:       @/app",
        "  Expires:    1970-01-01 08:00:00", ""}},
  };
  for (const auto& c : cases) {
    Harness h;
    h.service.script("POST", kRegister, {{200, c.reply}});
    ASSERT_TRUE(h.runner.prepare(Context::background()).has_value()) << c.what;
    auto expected = c.log;
    for (auto& line : expected) {
      if (auto at = line.find('@'); at != std::string::npos) line.replace(at, 1, h.service.address());
    }
    EXPECT_EQ(h.logged(), expected) << c.what;
  }
}

TEST(RunnerRegister, ConflictNamesTheConfigPath) {
  Harness h;
  h.runner.Settings.AgentTokenSealed = "c2VhbGVkIG9uIGFub3RoZXIgbWFjaGluZQ==";
  h.service.script("POST", kRegister, {{409, R"({"code":"device_exists","error":"already registered"})"}});
  auto got = h.runner.prepare(Context::background());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "设备已注册但本机没有可用 Agent token。请删除 " + h.runner.ConfigPath +
                                       " 后重新注册，或在 Portal 后台解绑");
  EXPECT_EQ(find_api_error(got.error()), nullptr) << "the reply's error is not wrapped";
  const auto registrations = h.service.requests("POST", kRegister);
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].authorization, std::nullopt) << "a token that does not unseal counts as none";
  EXPECT_FALSE(std::filesystem::exists(h.runner.ConfigPath));
}

TEST(RunnerRegister, ServiceErrorsPassThrough) {
  {
    Harness h;
    h.service.script("POST", kRegister, {{401, R"({"code":"x","error":"y"})"}});
    auto got = h.runner.prepare(Context::background());
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().same_as(unauthorized_error()));
  }
  {
    Harness h;
    h.service.script("POST", kRegister, {{500, R"({"code":"db","error":"down"})"}});
    auto got = h.runner.prepare(Context::background());
    ASSERT_FALSE(got.has_value());
    ASSERT_NE(find_api_error(got.error()), nullptr);
    EXPECT_EQ(find_api_error(got.error())->status, 500);
    EXPECT_EQ(got.error().message(), "down (db)");
  }
}

TEST(RunnerRegister, IncompleteRepliesAreRefusedAndNothingIsSaved) {
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"device_id 0", R"({"device_id":0,"device_uid":"tm-x","agent_token":"t"})"},
      {"negative device_id", R"({"device_id":-1,"device_uid":"tm-x"})"},
      {"no device_uid", R"({"device_id":4})"},
      {"empty body", ""},
  };
  for (const auto& c : cases) {
    Harness h;
    h.service.script("POST", kRegister, {{200, c.body}});
    auto got = h.runner.prepare(Context::background());
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error().message(), "服务端注册响应缺少 device_id/device_uid") << c.what;
    EXPECT_FALSE(std::filesystem::exists(h.runner.ConfigPath)) << c.what;
    EXPECT_TRUE(h.logged().empty()) << c.what;
  }
}

TEST(RunnerRegister, TokenWithControlCharactersIsRefusedAndNothingIsSaved) {
  const struct {
    const char* what;
    const char* replyToken;  // JSON text of "agent_token"
  } cases[] = {
      {"CR LF that would add a header field", R"("tok-1\r\nX-Injected: yes")"},
      {"LF alone", R"("tok-1\nX-Injected: yes")"},
      {"NUL", R"("tok\u0000x")"},
      {"tab inside", R"("tok\tx")"},
      {"DEL", R"("tok\u007fx")"},
      {"C1 control", R"("tok\u0085x")"},
  };
  for (const auto& c : cases) {
    Harness h;
    ASSERT_TRUE(h.runner.Settings.SetToken("tok-old").has_value());
    h.service.script("POST", kRegister,
                     {{200, std::string(R"({"device_id":4,"device_uid":"tm-x","status":"bound","agent_token":)") +
                                c.replyToken + "}"}});
    auto got = h.runner.prepare(Context::background());
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error().message(), "服务端注册响应的 agent_token 含有控制字符") << c.what;
    EXPECT_FALSE(std::filesystem::exists(h.runner.ConfigPath)) << c.what;
    EXPECT_EQ(h.runner.Settings.Token().value_or("?"), "tok-old") << c.what;
    EXPECT_TRUE(h.logged().empty()) << c.what;
  }
}

TEST(RunnerRegister, CommandKeyIsKeptAndGuarded) {
  const SigningKey stored;
  const SigningKey other;
  const std::string oldFile = "{\n  \"server\": \"old\"\n}";
  const struct {
    const char* what;
    std::string storedKey;
    std::string replyKey;
    bool ok;
    std::string keyAfter;
  } cases[] = {
      {"no stored key", "", stored.public_base64(), true, stored.public_base64()},
      {"same key", stored.public_base64(), stored.public_base64(), true, stored.public_base64()},
      {"no key in the reply", stored.public_base64(), "", true, stored.public_base64()},
      {"changed key", stored.public_base64(), other.public_base64(), false, ""},
  };
  for (const auto& c : cases) {
    Harness h;
    std::filesystem::create_directories(std::filesystem::path(h.runner.ConfigPath).parent_path());
    ASSERT_TRUE(testing::write_text(h.runner.ConfigPath, oldFile)) << c.what;
    h.runner.Settings.CommandPublicKey = c.storedKey;
    h.service.script("POST", kRegister,
                     {{200, R"({"device_id":4,"device_uid":"tm-x","status":"bound","command_public_key":")" +
                                c.replyKey + R"("})"}});
    auto got = h.runner.prepare(Context::background());
    EXPECT_EQ(got.has_value(), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(h.runner.Settings.CommandPublicKey, c.keyAfter) << c.what;
      auto saved = LoadConfig(h.runner.ConfigPath);
      ASSERT_TRUE(saved.has_value()) << c.what;
      EXPECT_EQ(saved->CommandPublicKey, c.keyAfter) << c.what;
    } else {
      EXPECT_EQ(got.error().message(),
                "服务端命令公钥已变化。若确认服务端重建了数据库，请删除本机 agent.json 后重新注册")
          << c.what;
      EXPECT_EQ(testing::read_text(h.runner.ConfigPath), oldFile) << c.what << ": the file keeps its content";
    }
  }
}

TEST(RunnerRegister, ReplyTokenReplacesOrKeepsTheStoredOne) {
  const struct {
    const char* what;
    const char* replyToken;  // JSON text of "agent_token", or null for none
    std::string tokenAfter;
  } cases[] = {
      {"new token", R"("tok-new")", "tok-new"},
      {"no token", nullptr, "tok-old"},
      {"empty token", R"("")", "tok-old"},
      {"blank token empties the stored one", R"("   ")", ""},
      {"line breaks around the token are trimmed away", R"("\r\ntok-new\n")", "tok-new"},
  };
  for (const auto& c : cases) {
    Harness h;
    ASSERT_TRUE(h.runner.Settings.SetToken("tok-old").has_value());
    std::string body = R"({"device_id":4,"device_uid":"tm-x","status":"bound")";
    if (c.replyToken) body += std::string(R"(,"agent_token":)") + c.replyToken;
    h.service.script("POST", kRegister, {{200, body + "}"}});
    ASSERT_TRUE(h.runner.prepare(Context::background()).has_value()) << c.what;
    EXPECT_EQ(h.service.requests("POST", kRegister).at(0).authorization, "Bearer tok-old") << c.what;
    EXPECT_EQ(h.runner.Settings.Token().value_or("?"), c.tokenAfter) << c.what;
    // The runner keeps the token it unsealed; a registration's token replaces it.
    h.service.script("POST", kHeartbeat, {{200, ""}});
    ASSERT_TRUE(h.runner.heartbeat(Context::background()).has_value()) << c.what;
    EXPECT_EQ(h.service.requests("POST", kHeartbeat).at(0).authorization,
              c.tokenAfter.empty() ? std::nullopt : std::optional<std::string>("Bearer " + c.tokenAfter))
        << c.what;
    auto saved = LoadConfig(h.runner.ConfigPath);
    ASSERT_TRUE(saved.has_value()) << c.what;
    EXPECT_EQ(saved->AgentTokenSealed, h.runner.Settings.AgentTokenSealed) << c.what;
    EXPECT_EQ(saved->DeviceUID, "tm-x") << c.what << ": the service's UID replaces the local one";
    EXPECT_EQ(saved->DeviceID, 4) << c.what;
  }
}

TEST(RunnerRegister, ClaimURL) {
  const struct {
    const char* base;
    const char* url;
  } cases[] = {
      {"https://example.com/api/v1", "https://example.com/app"},
      {"https://example.com/x/api/v1", "https://example.com/x/app"},
      {"https://example.com/api/v1/api/v1", "https://example.com/api/v1/app"},
      {"https://example.com//api/v1", "https://example.com/app"},
      {"https://example.com/API/V1", "https://example.com/API/V1/app"},
      // A password never reaches the log; a bare user name is no secret.
      {"http://agent:pw-1f2e3d@example.com:8080/api/v1", "http://agent:xxxxx@example.com:8080/app"},
      {"http://agent@example.com/api/v1", "http://agent@example.com/app"},
  };
  for (const auto& c : cases) {
    Client client;
    client.BaseURL = c.base;
    Runner runner;
    runner.ServiceClient = &client;
    EXPECT_EQ(runner.claimURL(), c.url) << c.base;
  }
}

// ------------------------------------------------------ heartbeat and Once

TEST(RunnerOnce, HeartbeatThenOnePoll) {
  const SigningKey key;
  Harness h;
  h.registered(key);
  h.service.script("POST", kHeartbeat, {{200, "not json"}});
  h.service.script("GET", kCommands, {{200, commandList({{.id = 7}}, key)}});
  h.service.script("POST", resultPath(7), {{200, ""}});
  ASSERT_TRUE(h.runner.Once(Context::background()).has_value());

  const auto requests = h.service.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, kHeartbeat);
  EXPECT_EQ(requests[0].authorization, "Bearer tok-1");
  EXPECT_EQ(requests[1].path, kCommands);
  EXPECT_EQ(requests[2].path, resultPath(7));
  EXPECT_EQ(h.logged(), (std::vector<std::string>{"heartbeat ok · node=true docker=true ports=9/10 lag=12",
                                                  "命令 #7 recheck 完成"}))
      << "no banner in a single pass";
}

TEST(RunnerOnce, HeartbeatErrorsAreReturnedUnchanged) {
  const SigningKey key;
  {
    Harness h;
    h.registered(key);
    h.service.script("POST", kHeartbeat, {{401, R"({"error":"bad token"})"}});
    auto got = h.runner.Once(Context::background());
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().same_as(unauthorized_error())) << got.error().message();
    EXPECT_TRUE(h.service.requests("GET", kCommands).empty());
  }
  {
    Harness h;
    h.registered(key);
    h.service.script("POST", kHeartbeat, {{503, ""}});
    auto got = h.runner.Once(Context::background());
    ASSERT_FALSE(got.has_value());
    ASSERT_NE(find_api_error(got.error()), nullptr);
    EXPECT_EQ(got.error().message(), "HTTP 503");
    EXPECT_TRUE(h.service.requests("GET", kCommands).empty());
    EXPECT_TRUE(h.logged().empty());
  }
}

// ------------------------------------------------------ the run loop

// Runs the loop on its own thread and steps the manual clock from sleep to
// sleep until `enough` holds or the loop ends; then cancels and returns the
// loop's result.
Result<> driveRun(Harness& h, const std::function<bool()>& enough,
                  const std::function<void(Canceller&)>& beforeStart = nullptr) {
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  if (beforeStart) beforeStart(cancel);
  auto run = std::async(std::launch::async, [&h, &ctx = ctx] { return h.runner.Run(ctx); });
  // A bound on real time so that a loop that never sleeps fails the test
  // instead of hanging it.
  for (int idle = 0; idle < 400;) {
    if (run.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
    const auto sleeper = h.clock.await_sleeper(std::chrono::milliseconds(25));
    if (!sleeper) {
      ++idle;
      continue;
    }
    if (enough()) break;
    h.clock.advance_to(*sleeper);
  }
  cancel();
  return run.get();
}

std::vector<std::int64_t> secondsAfter(const std::vector<testkit::Request>& requests, SteadyTime start) {
  std::vector<std::int64_t> out;
  for (const auto& r : requests) out.push_back(std::chrono::duration_cast<seconds>(r.at - start).count());
  return out;
}

TEST(RunnerRun, HeartbeatAndCommandPeriods) {
  const SigningKey key;
  const struct {
    std::int64_t interval;
    std::int64_t period;
  } cases[] = {{0, 15}, {10, 15}, {-5, 15}, {15, 15}, {16, 16}, {60, 60}};
  for (const auto& c : cases) {
    Harness h;
    h.registered(key);
    h.runner.Settings.IntervalSeconds = c.interval;
    h.service.script("POST", kHeartbeat, {{200, ""}});
    h.service.script("GET", kCommands, {{200, kNoCommands}});
    const SteadyTime start = h.clock.now();

    auto got = driveRun(h, [&] { return h.service.requests("POST", kHeartbeat).size() >= 4; });
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "context canceled") << c.interval;

    EXPECT_EQ(secondsAfter(h.service.requests("POST", kHeartbeat), start),
              (std::vector<std::int64_t>{0, c.period, 2 * c.period, 3 * c.period}))
        << "interval " << c.interval;
    std::vector<std::int64_t> polls;
    for (std::int64_t t = 0; t <= 3 * c.period; t += 15) polls.push_back(t);
    EXPECT_EQ(secondsAfter(h.service.requests("GET", kCommands), start), polls) << "interval " << c.interval;
    EXPECT_EQ(h.runner.commandEvery, seconds(15));
    const auto log = h.logged();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "Tallowmere Agent " + std::string(tallowmere::kProjectVersion));
    EXPECT_EQ(log[1], "Device: " + kUID);
  }
}

TEST(RunnerRun, LongWorkLeavesOnePendingTickPerTimer) {
  const SigningKey key;
  Harness h;
  h.registered(key);
  h.runner.Settings.IntervalSeconds = 16;
  h.service.script("POST", kHeartbeat, {{200, ""}});
  int polls = 0;
  h.service.handle("GET", kCommands, [&](const testkit::Request&) {
    return Reply{200, ++polls == 2 ? commandList({{.id = 1}}, key) : kNoCommands};
  });
  h.service.script("POST", resultPath(1), {{200, ""}});
  h.executor.behaviour = [&](const Command&) {
    h.clock.advance(seconds(50));  // the command runs from 15 s to 65 s
    return Execution{json::Encoded{"{}"}, std::nullopt};
  };
  const SteadyTime start = h.clock.now();

  auto got = driveRun(h, [&] { return h.service.requests("POST", kHeartbeat).size() >= 4; });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "context canceled");

  EXPECT_EQ(secondsAfter(h.service.requests("POST", kHeartbeat), start), (std::vector<std::int64_t>{0, 65, 80, 96}));
  EXPECT_EQ(secondsAfter(h.service.requests("GET", kCommands), start),
            (std::vector<std::int64_t>{0, 15, 65, 75, 90}));
  EXPECT_EQ(secondsAfter(h.service.requests("POST", resultPath(1)), start), (std::vector<std::int64_t>{65}));
}

TEST(RunnerRun, HeartbeatThatFellDueDuringAPollGoesBeforeTheNextPoll) {
  const SigningKey key;
  Harness h;
  h.registered(key);
  h.runner.Settings.IntervalSeconds = 15;
  h.service.script("POST", kHeartbeat, {{200, ""}});
  std::int64_t next_id = 0;
  h.service.handle("GET", kCommands, [&](const testkit::Request&) {
    // A fresh command every time: each poll runs longer than both periods.
    return Reply{200, commandList({{.id = ++next_id}}, key)};
  });
  // Reports go unanswered (404): logged, and the next poll comes as usual.
  h.executor.behaviour = [&](const Command&) {
    h.clock.advance(seconds(20));
    return Execution{json::Encoded{"{}"}, std::nullopt};
  };

  auto got = driveRun(h, [&] { return h.service.requests("GET", kCommands).size() >= 12; });
  ASSERT_FALSE(got.has_value());
  // After every timed poll with its long command, the heartbeat that fell
  // due meanwhile is sent before the next poll. (The timers start after the
  // first heartbeat and poll, so those two are left out.)
  std::string order;
  for (const auto& r : h.service.requests()) {
    if (r.path == kHeartbeat) order += 'H';
    if (r.path == kCommands) order += 'P';
  }
  ASSERT_TRUE(order.starts_with("HP")) << order;
  EXPECT_EQ(order.find("PP", 2), std::string::npos) << order;
}

TEST(RunnerRun, TokenRejectedOnFirstHeartbeat) {
  const SigningKey key;
  Harness h;
  h.registered(key);
  h.service.script("POST", kHeartbeat, {{401, ""}});
  auto got = h.runner.Run(Context::background());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "Agent token 已被服务端拒绝；请删除 " + h.runner.ConfigPath + " 后重新注册");
  EXPECT_TRUE(h.service.requests("GET", kCommands).empty()) << "no command is fetched";
  EXPECT_EQ(h.logged(), (std::vector<std::string>{"Tallowmere Agent " + std::string(tallowmere::kProjectVersion), "Device: " + kUID}));
}

TEST(RunnerRun, TokenRejectedOnTimedHeartbeat) {
  const SigningKey key;
  Harness h;
  h.registered(key);
  h.service.script("POST", kHeartbeat, {{500, R"({"error":"busy"})"}, {401, ""}});
  h.service.script("GET", kCommands, {{401, ""}});

  auto got = driveRun(h, [] { return false; });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "Agent token 已被服务端拒绝；请删除 " + h.runner.ConfigPath + " 后重新注册");
  EXPECT_EQ(h.service.requests("POST", kHeartbeat).size(), 2u);
  EXPECT_EQ(h.logged(), (std::vector<std::string>{"Tallowmere Agent " + std::string(tallowmere::kProjectVersion), "Device: " + kUID,
                                                  "心跳失败（稍后重试）：busy"}))
      << "a rejected token on the command list is silent and does not end the loop";
  EXPECT_GE(h.service.requests("GET", kCommands).size(), 2u);
}

TEST(RunnerRun, TimedHeartbeatFailureIsLoggedAndTheLoopGoesOn) {
  const SigningKey key;
  Harness h;
  h.registered(key);
  h.runner.Settings.IntervalSeconds = 15;
  h.service.script("POST", kHeartbeat, {{200, ""}, {502, ""}, {200, ""}});
  h.service.script("GET", kCommands, {{500, R"({"code":"c","error":"list down"})"}});

  auto got = driveRun(h, [&] { return h.service.requests("POST", kHeartbeat).size() >= 3; });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "context canceled");
  const auto log = h.logged();
  const auto count = [&](const std::string& line) { return std::count(log.begin(), log.end(), line); };
  const std::string ok = "heartbeat ok · node=true docker=true ports=9/10 lag=12";
  EXPECT_EQ(count(ok), 2);
  EXPECT_EQ(count("心跳失败：HTTP 502"), 1);
  EXPECT_EQ(count("读取命令失败：list down (c)"), 3);
}

TEST(RunnerRun, CancelledWhileTicksArePending) {
  const SigningKey key;
  Harness h;
  h.registered(key);
  h.service.script("POST", kHeartbeat, {{200, ""}});
  int polls = 0;
  h.service.handle("GET", kCommands, [&](const testkit::Request&) {
    return Reply{200, ++polls == 2 ? commandList({{.id = 1}}, key) : kNoCommands};
  });
  h.service.script("POST", resultPath(1), {{200, ""}});
  Canceller* cancel = nullptr;
  h.executor.behaviour = [&](const Command&) {
    (*cancel)();
    h.clock.advance(seconds(50));  // a heartbeat and a poll fall due meanwhile
    return Execution{json::Encoded{"{}"}, std::nullopt};
  };

  auto got = driveRun(h, [] { return false; }, [&](Canceller& c) { cancel = &c; });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "context canceled");

  // Whatever ran after the cancellation failed at once and was logged as such.
  const auto log = h.logged();
  const std::vector<std::string> allowed = {"命令 #1 已完成，但回传失败（会重试）：", "读取命令失败：", "心跳失败："};
  ASSERT_GE(log.size(), 4u);
  EXPECT_TRUE(log[3].starts_with(allowed[0])) << log[3];
  for (std::size_t i = 3; i < log.size(); ++i) {
    const bool known = std::any_of(allowed.begin(), allowed.end(), [&](const auto& p) { return log[i].starts_with(p); });
    EXPECT_TRUE(known) << log[i];
  }
  EXPECT_LE(log.size(), 6u) << "at most one pending tick per timer";
}

// ------------------------------------------------------ command intake

struct IntakeCase {
  const char* what;
  std::vector<Cmd> commands{};
  int reportStatus = 200;
  std::function<Execution(const Command&)> behaviour{};  // null: success with {"ok":true}
  bool emptyKey = false;
  std::vector<std::pair<std::int64_t, std::string>> reports{};  // command ID and body, in order
  std::vector<std::int64_t> executed{};
  std::vector<std::string> log{};
};

TEST(RunnerIntake, CommandRoad) {
  const SigningKey key;
  const auto boom = [](const Command&) {
    return Execution{json::Encoded{R"({"partial":1})"}, Error("boom")};
  };
  const std::string done = R"({"result":{"ok":true},"status":"done"})";
  const std::string refused = R"({"error":"命令签名验证失败","status":"failed"})";
  const std::string expired = R"({"error":"命令已过期","status":"failed"})";
  const std::string failed = R"({"error":"boom","result":{"partial":1},"status":"failed"})";
  const std::string notThisDevice = R"({"error":"命令不属于本设备","status":"failed"})";

  const std::vector<IntakeCase> cases = {
      {.what = "good recheck",
       .commands = {{.id = 11}},
       .reports = {{11, done}},
       .executed = {11},
       .log = {"命令 #11 recheck 完成"}},
      {.what = "tampered action",
       .commands = {{.id = 12, .action = "start_docker", .signedAction = "recheck"}},
       .reports = {{12, refused}},
       .log = {"拒绝未验签命令 #12：命令签名验证失败"}},
      {.what = "tampered args",
       .commands = {{.id = 13, .args = R"({"n":2})", .signedArgs = R"({"n":1})"}},
       .reports = {{13, refused}},
       .log = {"拒绝未验签命令 #13：命令签名验证失败"}},
      {.what = "args compacted and escaped before the check",
       .commands = {{.id = 14, .action = "start_docker", .args = R"({ "why" : [ "a<b" ] })",
                     .signedArgs = R"({"why":["a\u003cb"]})"}},
       .reports = {{14, done}},
       .executed = {14},
       .log = {"命令 #14 start_docker 完成"}},
      {.what = "expired one second ago, with a bad signature",
       .commands = {{.id = 15, .expires = kNow - 1, .signature = "AAAA"}},
       .reports = {{15, expired}}},
      {.what = "expires this second",
       .commands = {{.id = 16, .expires = kNow}},
       .reports = {{16, done}},
       .executed = {16},
       .log = {"命令 #16 recheck 完成"}},
      {.what = "zero and negative expiry never expire",
       .commands = {{.id = 17, .expires = 0}, {.id = 18, .expires = -5}},
       .reports = {{17, done}, {18, done}},
       .executed = {17, 18},
       .log = {"命令 #17 recheck 完成", "命令 #18 recheck 完成"}},
      {.what = "execution fails with a result",
       .commands = {{.id = 19}},
       .behaviour = boom,
       .reports = {{19, failed}},
       .executed = {19},
       .log = {"命令 #19 recheck 失败：boom"}},
      {.what = "report fails after success",
       .commands = {{.id = 20}},
       .reportStatus = 500,
       .reports = {{20, done}},
       .executed = {20},
       .log = {"命令 #20 已完成，但回传失败（会重试）：down"}},
      {.what = "report fails after a failed execution: no trace of the report",
       .commands = {{.id = 21}},
       .reportStatus = 500,
       .behaviour = boom,
       .reports = {{21, failed}},
       .executed = {21},
       .log = {"命令 #21 recheck 失败：boom"}},
      {.what = "report fails after a refusal: no trace of the report",
       .commands = {{.id = 22, .signedAction = "other"}},
       .reportStatus = 500,
       .reports = {{22, refused}},
       .log = {"拒绝未验签命令 #22：命令签名验证失败"}},
      {.what = "no command key stored",
       .commands = {{.id = 23}},
       .emptyKey = true,
       .reports = {{23, R"({"error":"服务端命令公钥无效","status":"failed"})"}},
       .log = {"拒绝未验签命令 #23：服务端命令公钥无效"}},
      {.what = "a refusal does not stop the list",
       .commands = {{.id = 24, .signedAction = "other"}, {.id = 25}},
       .reports = {{24, refused}, {25, done}},
       .executed = {25},
       .log = {"拒绝未验签命令 #24：命令签名验证失败", "命令 #25 recheck 完成"}},
      {.what = "an ID listed twice is handled twice",
       .commands = {{.id = 26}, {.id = 26}},
       .reports = {{26, done}, {26, done}},
       .executed = {26, 26},
       .log = {"命令 #26 recheck 完成", "命令 #26 recheck 完成"}},
      {.what = "negative ID", .commands = {{.id = -3}}, .reports = {{-3, done}}, .executed = {-3},
       .log = {"命令 #-3 recheck 完成"}},
      {.what = "signed for another device",
       .commands = {{.id = 27, .deviceID = 999}},
       .reports = {{27, notThisDevice}},
       .log = {"拒绝命令 #27：命令不属于本设备"}},
      {.what = "another device's command does not stop the list",
       .commands = {{.id = 28, .deviceID = 0}, {.id = 29}},
       .reports = {{28, notThisDevice}, {29, done}},
       .executed = {29},
       .log = {"拒绝命令 #28：命令不属于本设备", "命令 #29 recheck 完成"}},
      {.what = "another device's, with a bad signature: the signature is told",
       .commands = {{.id = 30, .deviceID = 999, .signedAction = "other"}},
       .reports = {{30, refused}},
       .log = {"拒绝未验签命令 #30：命令签名验证失败"}},
      {.what = "another device's, expired",
       .commands = {{.id = 31, .deviceID = 999, .expires = kNow - 1}},
       .reports = {{31, expired}}},
      {.what = "empty list"},
  };

  for (const auto& c : cases) {
    Harness h;
    h.registered(key);
    if (c.emptyKey) h.runner.Settings.CommandPublicKey.clear();
    if (c.behaviour) h.executor.behaviour = c.behaviour;
    h.service.script("GET", kCommands, {{200, commandList(c.commands, key)}});
    std::set<std::int64_t> ids;
    for (const auto& command : c.commands) {
      ids.insert(command.id);
      h.service.script("POST", resultPath(command.id),
                       {{c.reportStatus, c.reportStatus == 200 ? "" : R"({"error":"down"})"}});
    }

    h.runner.pollCommands(Context::background());

    std::vector<std::pair<std::int64_t, std::string>> reports;
    for (const auto& r : h.service.requests()) {
      if (r.method != "POST") continue;
      for (const auto id : ids) {
        if (r.path == resultPath(id)) {
          reports.emplace_back(id, r.body);
          EXPECT_EQ(r.authorization, "Bearer tok-1") << c.what;
        }
      }
    }
    EXPECT_EQ(reports, c.reports) << c.what;
    std::vector<std::int64_t> executed;
    for (const auto& command : h.executor.executed) executed.push_back(command.ID);
    EXPECT_EQ(executed, c.executed) << c.what;
    EXPECT_EQ(h.logged(), c.log) << c.what;

    // Kept entries would let a service grow the agent with fresh IDs.
    EXPECT_EQ(h.runner.inflightSet(), (std::map<std::int64_t, bool>{}))
        << c.what << ": every handled ID leaves the in-flight set";
  }
}

TEST(RunnerIntake, ExecutorSeesTheCommandAsReceived) {
  const SigningKey key;
  Harness h;
  h.registered(key);
  h.service.script("GET", kCommands,
                   {{200, commandList({{.id = 5, .action = "start_docker", .args = R"({ "a" : 1 })",
                                       .signedArgs = R"({"a":1})"}},
                                     key)}});
  h.service.script("POST", resultPath(5), {{200, ""}});
  h.runner.pollCommands(Context::background());
  ASSERT_EQ(h.executor.executed.size(), 1u);
  const Command& got = h.executor.executed[0];
  EXPECT_EQ(got.ID, 5);
  EXPECT_EQ(got.DeviceID, kDeviceID);
  EXPECT_EQ(got.Action, "start_docker");
  EXPECT_EQ(got.Args, std::optional<std::string>(R"({ "a" : 1 })"));
  EXPECT_EQ(got.ExpiresAt, kNow + 300);
}

TEST(RunnerIntake, InFlightCommandIsSkipped) {
  const SigningKey key;
  Harness h;
  h.registered(key);
  h.service.script("GET", kCommands, {{200, commandList({{.id = 30}, {.id = 31}}, key)}});
  h.service.script("POST", resultPath(31), {{200, ""}});
  h.runner.setInflight(30, true);
  EXPECT_TRUE(h.runner.isInflight(30));
  EXPECT_FALSE(h.runner.isInflight(31));
  h.runner.pollCommands(Context::background());
  ASSERT_EQ(h.executor.executed.size(), 1u);
  EXPECT_EQ(h.executor.executed[0].ID, 31);
  EXPECT_TRUE(h.service.requests("POST", resultPath(30)).empty());
  EXPECT_EQ(h.runner.inflightSet(), (std::map<std::int64_t, bool>{{30, true}}))
      << "the skipped one stays in flight, the handled one is gone";
}

TEST(RunnerIntake, UnsupportedActionThroughTheSystemExecutor) {
  const SigningKey key;
  Harness h;
  h.registered(key);
  h.runner.Executor = nullptr;
  h.service.script("GET", kCommands, {{200, commandList({{.id = 40, .action = "reboot"}}, key)}});
  h.service.script("POST", resultPath(40), {{200, ""}});
  h.runner.pollCommands(Context::background());
  const auto reports = h.service.requests("POST", resultPath(40));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].body, R"({"error":"不支持的命令：reboot","status":"failed"})");
  EXPECT_EQ(h.logged(), (std::vector<std::string>{"命令 #40 reboot 失败：不支持的命令：reboot"}));
}

TEST(RunnerIntake, ListFailures) {
  const SigningKey key;
  const struct {
    const char* what;
    Reply reply;
    std::vector<std::string> log;
  } cases[] = {
      {"token rejected: silent", {401, R"({"error":"no"})"}, {}},
      {"service error", {500, R"({"code":"c","error":"list down"})"}, {"读取命令失败：list down (c)"}},
      {"empty body: no commands", {200, ""}, {}},
      {"null list: no commands", {200, R"({"commands":null})"}, {}},
  };
  for (const auto& c : cases) {
    Harness h;
    h.registered(key);
    h.service.script("GET", kCommands, {c.reply});
    h.runner.pollCommands(Context::background());
    EXPECT_EQ(h.logged(), c.log) << c.what;
    EXPECT_TRUE(h.executor.executed.empty()) << c.what;
    EXPECT_EQ(h.service.requests().size(), 1u) << c.what;
  }
}

TEST(RunnerIntake, AnErrorPageIsCutInTheLogAndKeptWholeInTheError) {
  const SigningKey key;
  const std::string page(kReplyBodyLimit, 'e');
  Harness h;
  h.registered(key);
  h.service.script("POST", kHeartbeat, {{503, page}});
  h.service.script("GET", kCommands, {{503, page}});
  auto got = h.runner.Once(Context::background());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), page) << "the caller gets the whole text";
  h.runner.pollCommands(Context::background());
  EXPECT_EQ(h.logged(), (std::vector<std::string>{"读取命令失败：" + std::string(4096, 'e') + "…（内容过长，已截去 " +
                                                  std::to_string(kReplyBodyLimit - 4096) + " 字节）"}));
}

TEST(RunnerIntake, UnsealableTokenFetchesNothing) {
  Harness h;
  h.runner.Settings.AgentTokenSealed = "c2VhbGVkIG9uIGFub3RoZXIgbWFjaGluZQ==";
  const auto cause = h.runner.Settings.Token();
  ASSERT_FALSE(cause.has_value());
  h.runner.pollCommands(Context::background());
  EXPECT_TRUE(h.service.requests().empty());
  EXPECT_EQ(h.logged(), (std::vector<std::string>{"读取 Agent token 失败：" + cause.error().message()}));
}

}  // namespace
}  // namespace tallowmere::agent

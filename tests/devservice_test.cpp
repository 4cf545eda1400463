#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include "agent/client.hpp"
#include "agent/protocol.hpp"
#include "base/openssl_handles.hpp"
#include "base/json.hpp"
#include "devservice/command_key.hpp"
#include "devservice/options.hpp"
#include "devservice/http_server.hpp"
#include "devservice/service.hpp"
#include "probe/probe.hpp"
#include "support/live_process.hpp"
#include "support/served_devservice.hpp"
#include "support/temp_dir.hpp"

namespace ds = tallowmere::devservice;
namespace json = tallowmere::json;
using tallowmere::agent::find_api_error;
using tallowmere::agent::is_unauthorized;

namespace {

// The private key of RFC 8032's first test vector, and its public key.
constexpr std::string_view rfc_key_pem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view rfc_public_key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
constexpr unsigned char rfc_public_key_raw[32] = {0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe,
                                                  0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6,
                                                  0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};

constexpr std::string_view registration =
    R"({"device_uid":"tm-0123456789abcdef0123456789abcdef","name":"pc","platform":"windows","agent_version":"0.1.1"})";

std::string string_field(std::string_view body, const std::string& key) {
  std::string value;
  const auto decoded = json::decode(body, [&](json::Fields& f) { f.string(key, value); });
  if (!decoded) ADD_FAILURE() << "reply body " << body << ": " << decoded.error().message();
  return value;
}

std::int64_t integer_field(std::string_view body, const std::string& key) {
  std::int64_t value = 0;
  const auto decoded = json::decode(body, [&](json::Fields& f) { f.integer(key, value); });
  if (!decoded) ADD_FAILURE() << "reply body " << body << ": " << decoded.error().message();
  return value;
}

std::string base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return {};
  out.resize(static_cast<std::size_t>(length) - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0));
  return out;
}

/// Ed25519 verification with the RFC test key, straight through OpenSSL.
bool verifies(std::string_view message, std::string_view signature_base64) {
  std::string signature = base64_decode(signature_base64);
  const tallowmere::ossl::PkeyPtr key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, rfc_public_key_raw, sizeof rfc_public_key_raw));
  const tallowmere::ossl::MdCtxPtr ctx(EVP_MD_CTX_new());
  return key && ctx && signature.size() == 64 &&
         EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

/// A command as the agent reads it from a listing, for the agent's own check.
tallowmere::agent::Command agent_command(std::string_view body) {
  tallowmere::agent::Command command;
  const auto decoded = json::decode(body, [&](json::Fields& f) { tallowmere::agent::bind(f, command); });
  if (!decoded) ADD_FAILURE() << "command " << body << ": " << decoded.error().message();
  return command;
}

struct Answer {
  int status = 0;
  std::string body;
  std::string allow;
  std::string content_type;
};

struct Registered {
  std::int64_t id = 0;
  std::string token;
  std::string claim_code;
};

// A service with the RFC key and a clock the test sets, served on an
// ephemeral loopback port.
class DevserviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = ds::CommandKey::from_pem(rfc_key_pem);
    ASSERT_TRUE(key) << key.error().message();
    served_.emplace(std::move(*key), [this] { return now_.load(); });
    port_ = served_->port();
    ASSERT_NE(port_, 0);
    served_->serve();
  }

  void TearDown() override { stop(); }

  void stop() {
    if (served_) served_->stop();
  }

  Answer send(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& authorization = "", const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", port_);
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.body = body;
    request.headers = headers;
    if (!body.empty()) request.set_header("Content-Type", "application/json");
    if (!authorization.empty()) request.set_header("Authorization", authorization);
    auto response = client.send(request);
    if (!response) {
      ADD_FAILURE() << method << ' ' << path << ": " << httplib::to_string(response.error());
      return {};
    }
    return {response->status, response->body, response->get_header_value("Allow"),
            response->get_header_value("Content-Type")};
  }

  Registered register_device(const std::string& uid) {
    Answer answer = send("POST", "/api/v1/agents/register",
                         R"({"device_uid":")" + uid + R"(","name":"pc","platform":"windows","agent_version":"0.1.1"})");
    EXPECT_EQ(answer.status, 201) << answer.body;
    return {integer_field(answer.body, "device_id"), string_field(answer.body, "agent_token"),
            string_field(answer.body, "claim_code")};
  }

  /// Registers a known device again with its token, as an agent does at each start.
  Registered register_device_again(const std::string& uid, const Registered& device) {
    Answer answer =
        send("POST", "/api/v1/agents/register", R"({"device_uid":")" + uid + R"("})", "Bearer " + device.token);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return {device.id, device.token, string_field(answer.body, "claim_code")};
  }

  Answer queue(std::int64_t device_id, const std::string& body) {
    return send("POST", "/dev/devices/" + std::to_string(device_id) + "/commands", body);
  }

  std::atomic<std::int64_t> now_{1000};
  std::optional<tallowmere::testing::ServedDevservice> served_;
  int port_ = 0;
};

TEST_F(DevserviceTest, RegistersANewDevice) {
  Answer answer = send("POST", "/api/v1/agents/register", std::string(registration));
  ASSERT_EQ(answer.status, 201) << answer.body;
  std::string token = string_field(answer.body, "agent_token");
  std::string code = string_field(answer.body, "claim_code");
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
  EXPECT_TRUE(std::regex_match(code, std::regex("[A-HJ-NP-Z2-9]{8}"))) << code;
  EXPECT_EQ(answer.body, R"({"device_id":1,"device_uid":"tm-0123456789abcdef0123456789abcdef","status":"pending",)"
                         R"("claim_code":")" +
                             code + R"(","claim_expires_at":1900,"agent_token":")" + token +
                             R"(","command_public_key":"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="})");

  Registered second = register_device("tm-second");
  EXPECT_EQ(second.id, 2);
  EXPECT_NE(second.token, token);
}

TEST_F(DevserviceTest, RegistersAKnownDeviceAgainOnlyWithItsOwnToken) {
  Registered device = register_device("tm-a");
  Registered other = register_device("tm-b");
  now_ = 5000;
  struct Case {
    const char* description;
    std::string authorization;
    int status;
  };
  const Case cases[] = {
      {"no token", "", 409},
      {"unknown token", "Bearer " + std::string(64, 'a'), 409},
      {"another device's token", "Bearer " + other.token, 409},
      {"token without scheme", device.token, 409},
      {"its own token", "Bearer " + device.token, 200},
      {"its own token, scheme in lower case, white space around", "bearer  " + device.token + " ", 200},
  };
  for (const auto& c : cases) {
    Answer answer =
        send("POST", "/api/v1/agents/register", R"({"device_uid":"tm-a","name":"renamed"})", c.authorization);
    EXPECT_EQ(answer.status, c.status) << c.description << ": " << answer.body;
    if (c.status == 409) {
      EXPECT_EQ(string_field(answer.body, "code"), "device_exists") << c.description;
      EXPECT_NE(string_field(answer.body, "error"), "") << c.description;
    } else {
      EXPECT_EQ(integer_field(answer.body, "device_id"), device.id) << c.description;
      EXPECT_EQ(string_field(answer.body, "agent_token"), device.token) << c.description;
      EXPECT_EQ(string_field(answer.body, "status"), "pending") << c.description;
      EXPECT_EQ(integer_field(answer.body, "claim_expires_at"), 5900) << c.description;
    }
  }

  ASSERT_EQ(send("POST", "/dev/devices/1/bind").status, 200);
  Answer bound = send("POST", "/api/v1/agents/register", R"({"device_uid":"tm-a"})", "Bearer " + device.token);
  EXPECT_EQ(bound.status, 200) << bound.body;
  EXPECT_EQ(bound.body, R"({"device_id":1,"device_uid":"tm-a","status":"bound","claim_code":"",)"
                        R"("claim_expires_at":0,"agent_token":")" +
                            device.token + R"(","command_public_key":"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="})");
}

TEST_F(DevserviceTest, RefusesRegistrationsWithoutADeviceUid) {
  const std::pair<const char*, std::string> cases[] = {
      {"blank uid", R"({"device_uid":" \t "})"},
      {"no uid", R"({"name":"pc"})"},
      {"uid of the wrong type", R"({"device_uid":5})"},
      {"truncated JSON", R"({"device_uid":"tm-a")"},
      {"empty body", ""},
      {"not an object", R"(["tm-a"])"},
  };
  for (const auto& [description, body] : cases) {
    Answer answer = send("POST", "/api/v1/agents/register", body);
    EXPECT_EQ(answer.status, 400) << description << ": " << answer.body;
    EXPECT_EQ(string_field(answer.body, "code"), "bad_request") << description;
    EXPECT_NE(string_field(answer.body, "error"), "") << description;
  }
  EXPECT_EQ(send("GET", "/dev/devices").body, R"({"devices":[]})");
}

TEST_F(DevserviceTest, AgentEndpointsRejectMissingAndUnknownTokens) {
  Registered device = register_device("tm-a");
  ASSERT_EQ(queue(device.id, R"({"action":"recheck"})").status, 201);
  const std::pair<const char*, std::string> authorizations[] = {
      {"none", ""},
      {"scheme only", "Bearer"},
      {"unknown token", "Bearer 0123"},
      {"token without scheme", device.token},
      {"another scheme", "Basic " + device.token},
  };
  const std::pair<std::string, std::string> endpoints[] = {
      {"POST", "/api/v1/agent/heartbeat"},
      {"GET", "/api/v1/agent/commands"},
      {"POST", "/api/v1/agent/commands/1/result"},
  };
  for (const auto& [description, authorization] : authorizations) {
    for (const auto& [method, path] : endpoints) {
      Answer answer = send(method, path, method == "POST" ? R"({"status":"done"})" : "", authorization);
      EXPECT_EQ(answer.status, 401) << description << ", " << path;
      EXPECT_EQ(answer.body, R"({"code":"unauthorized","error":"missing or unknown agent token"})")
          << description << ", " << path;
    }
  }
  EXPECT_EQ(send("GET", "/api/v1/agent/commands", "", "Bearer " + device.token).status, 200);
}

TEST_F(DevserviceTest, AnswersBadRequestsWithAJsonError) {
  Registered device = register_device("tm-a");
  const std::string bearer = "Bearer " + device.token;
  struct Case {
    const char* description;
    std::string method, path, body, authorization;
    int status;
    std::string code;
  };
  const Case cases[] = {
      {"heartbeat that is an array", "POST", "/api/v1/agent/heartbeat", "[1]", bearer, 400, "bad_request"},
      {"heartbeat cut short", "POST", "/api/v1/agent/heartbeat", R"({"node":)", bearer, 400, "bad_request"},
      {"heartbeat with two values", "POST", "/api/v1/agent/heartbeat", "{} {}", bearer, 400, "bad_request"},
      {"empty heartbeat", "POST", "/api/v1/agent/heartbeat", "", bearer, 400, "bad_request"},
      {"unknown path", "GET", "/api/v1/agent/nothing", "", bearer, 404, "not_found"},
      {"path outside the API", "GET", "/", "", "", 404, "not_found"},
      {"command id that is not a number", "POST", "/api/v1/agent/commands/x1/result", R"({"status":"done"})", bearer,
       404, "not_found"},
      {"command id out of range", "POST", "/api/v1/agent/commands/9223372036854775808/result", R"({"status":"done"})",
       bearer, 404, "not_found"},
      {"GET on a POST endpoint", "GET", "/api/v1/agents/register", "", "", 405, "method_not_allowed"},
      {"DELETE on a GET endpoint", "DELETE", "/api/v1/agent/commands", "", bearer, 405, "method_not_allowed"},
      {"command without action", "POST", "/dev/devices/1/commands", R"({"args":{}})", "", 400, "bad_request"},
      {"command with blank action", "POST", "/dev/devices/1/commands", R"({"action":"  "})", "", 400, "bad_request"},
      {"lifetime that is a string", "POST", "/dev/devices/1/commands", R"({"action":"recheck","ttl_seconds":"5"})", "",
       400, "bad_request"},
      {"lifetime past the end of time", "POST", "/dev/devices/1/commands",
       R"({"action":"recheck","ttl_seconds":9223372036854775807})", "", 400, "bad_request"},
      {"command for an unknown device", "POST", "/dev/devices/7/commands", R"({"action":"recheck"})", "", 404,
       "not_found"},
      {"binding an unknown device", "POST", "/dev/devices/7/bind", "", "", 404, "not_found"},
      {"method the HTTP layer does not know", "BREW", "/dev/devices", "", "", 400, "bad_request"},
  };
  for (const auto& c : cases) {
    Answer answer = send(c.method, c.path, c.body, c.authorization);
    EXPECT_EQ(answer.status, c.status) << c.description << ": " << answer.body;
    EXPECT_EQ(string_field(answer.body, "code"), c.code) << c.description << ": " << answer.body;
    EXPECT_NE(string_field(answer.body, "error"), "") << c.description;
    if (c.status == 405) {
      EXPECT_NE(answer.allow, "") << c.description;
    }
  }
  EXPECT_EQ(send("GET", "/api/v1/agent/commands", "", bearer).body, R"({"commands":[]})");
}

TEST_F(DevserviceTest, KeepsTheLastHeartbeatInCompactForm) {
  Registered device = register_device("tm-a");
  now_ = 1234;
  Answer first = send("POST", "/api/v1/agent/heartbeat", R"({"node":false})", "Bearer " + device.token);
  EXPECT_EQ(first.status, 200) << first.body;
  now_ = 1250;
  Answer second = send("POST", "/api/v1/agent/heartbeat", "{ \"node\" : true,\n \"ports\": [ 1, 2 ], \"v\":\"<\" }",
                       "Bearer " + device.token);
  EXPECT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(send("GET", "/dev/devices").body,
            R"({"devices":[{"id":1,"device_uid":"tm-a","name":"pc","platform":"windows","agent_version":"0.1.1",)"
            R"("bound":false,"claim_code":")" +
                device.claim_code +
                R"(","claim_expires_at":1900,"registered_at":1000,)"
                R"("last_heartbeat":{"at":1250,"body":{"node":true,"ports":[1,2],"v":"\u003c"}},"commands":[]}]})");
}

TEST_F(DevserviceTest, ListsDevicesInValidUtf8WithOtherBytesEscapedAsText) {
  Registered device = register_device("tm-a");
  const std::string bearer = "Bearer " + device.token;
  const struct {
    const char* description;
    std::string sent;    // inside a JSON string
    std::string listed;  // as the listing holds it
  } cases[] = {
      {"a byte that starts nothing", "a\xff" "b", R"(a\\xffb)"},
      {"a sequence cut short", "\xc3", R"(\\xc3)"},
      {"a surrogate", "\xed\xa0\x80", R"(\\xed\\xa0\\x80)"},
      {"an overlong slash", "\xc0\xaf", R"(\\xc0\\xaf)"},
      {"UTF-8 kept as it is", "\xc3\xa9\xef\xbf\xbd", "\xc3\xa9\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(send("POST", "/api/v1/agent/heartbeat", R"({"host":")" + c.sent + R"("})", bearer).status, 200)
        << c.description;
    const Answer queued = queue(device.id, R"({"action":"recheck","args":[")" + c.sent + R"("]})");
    ASSERT_EQ(queued.status, 201) << c.description;
    const std::string id = std::to_string(integer_field(queued.body, "id"));
    ASSERT_EQ(send("POST", "/api/v1/agent/commands/" + id + "/result", R"({"status":"done","result":")" + c.sent +
                                                                         R"("})",
                   bearer)
                  .status,
              200)
        << c.description;
    const std::string listing = send("GET", "/dev/devices").body;
    EXPECT_NE(listing.find(R"("body":{"host":")" + c.listed + R"("}})"), std::string::npos)
        << c.description << ": " << listing;
    EXPECT_NE(listing.find(R"("args":[")" + c.listed + R"("])"), std::string::npos) << c.description;
    EXPECT_NE(listing.find(R"("result":")" + c.listed + R"("})"), std::string::npos) << c.description;
    const Answer bound = send("POST", "/dev/devices/" + std::to_string(device.id) + "/bind");
    EXPECT_NE(bound.body.find(R"("body":{"host":")" + c.listed + R"("}})"), std::string::npos)
        << c.description << ": " << bound.body;
  }
}

TEST_F(DevserviceTest, ListsPendingCommandsSignedOverTheirCanonicalBytes) {
  Registered device = register_device("tm-a");
  Registered other = register_device("tm-b");
  struct Case {
    const char* description;
    std::string request;
    std::string canonical;  // the bytes the signature must cover
    std::string listed;     // the command as listed, without its signature
  };
  const Case cases[] = {
      {"no args", R"({"action":"recheck"})",
       R"({"id":1,"device_id":1,"action":"recheck","args":null,"created_at":1000,"expires_at":1300})",
       R"({"id":1,"device_id":1,"action":"recheck","status":"pending","created_at":1000,"expires_at":1300)"},
      {"args with white space, markup and an escape; own lifetime",
       R"({"action":"start_docker","args": { "wait" : [ 1, 2.50 ] , "s":"<\u00e9>" },"ttl_seconds":60})",
       R"({"id":2,"device_id":1,"action":"start_docker","args":{"wait":[1,2.50],"s":"\u003c\u00e9\u003e"},)"
       R"("created_at":1000,"expires_at":1060})",
       R"({"id":2,"device_id":1,"action":"start_docker","args":{"wait":[1,2.50],"s":"\u003c\u00e9\u003e"},)"
       R"("status":"pending","created_at":1000,"expires_at":1060)"},
      {"args null, action with an ampersand, already expired", R"({"action":"a&b","args":null,"ttl_seconds":-5})",
       R"({"id":3,"device_id":1,"action":"a\u0026b","args":null,"created_at":1000,"expires_at":995})",
       R"({"id":3,"device_id":1,"action":"a\u0026b","args":null,"status":"pending","created_at":1000,)"
       R"("expires_at":995)"},
  };
  std::string expected_list = R"({"commands":[)";
  for (const auto& c : cases) {
    Answer queued = queue(device.id, c.request);
    ASSERT_EQ(queued.status, 201) << c.description << ": " << queued.body;
    std::string signature = string_field(queued.body, "signature");
    EXPECT_TRUE(verifies(c.canonical, signature)) << c.description << ": " << signature;
    std::string listed = c.listed + R"(,"signature":")" + signature + R"("})";
    EXPECT_EQ(queued.body, listed) << c.description;
    auto checked = agent_command(queued.body).Verify(rfc_public_key);
    EXPECT_TRUE(checked) << c.description << ": " << (checked ? "" : checked.error().message());
    if (&c != &cases[0]) expected_list += ",";
    expected_list += listed;
  }
  expected_list += "]}";
  ASSERT_EQ(queue(other.id, R"({"action":"recheck"})").status, 201);

  // Ed25519 signatures are deterministic: this one was made with the openssl
  // command line tool over the canonical bytes of the first case.
  EXPECT_NE(
      expected_list.find("dpMSw0saGaYyQIHGjYsaHxPdnEwTXOlYEoBKNx2t1vu07lTpm9HK3x/ezGI57LG+8wj848AijlbPVez4dSwQCQ=="),
      std::string::npos)
      << expected_list;
  EXPECT_EQ(send("GET", "/api/v1/agent/commands", "", "Bearer " + device.token).body, expected_list);
}

TEST_F(DevserviceTest, StoresResultsAndStopsListingReportedCommands) {
  Registered device = register_device("tm-a");
  const std::string bearer = "Bearer " + device.token;
  ASSERT_EQ(queue(device.id, R"({"action":"recheck"})").status, 201);
  ASSERT_EQ(queue(device.id, R"({"action":"start_docker"})").status, 201);
  ASSERT_EQ(queue(device.id, R"({"action":"recheck","args":[]})").status, 201);
  now_ = 1100;

  Answer bad = send("POST", "/api/v1/agent/commands/1/result", R"({"status":"ok"})", bearer);
  EXPECT_EQ(bad.status, 400) << bad.body;
  EXPECT_EQ(
      send("POST", "/api/v1/agent/commands/1/result", R"({"result": { "docker" : true },"status":"done"})", bearer)
          .status,
      200);
  EXPECT_EQ(
      send("POST", "/api/v1/agent/commands/2/result", R"({"error":"timed out","status":"failed"})", bearer).status,
      200);

  Answer listed = send("GET", "/api/v1/agent/commands", "", bearer);
  EXPECT_NE(listed.body.find(R"({"commands":[{"id":3,)"), std::string::npos) << listed.body;
  EXPECT_EQ(listed.body.find(R"("id":1,)"), std::string::npos) << listed.body;
  EXPECT_EQ(listed.body.find(R"("id":2,)"), std::string::npos) << listed.body;

  std::string devices = send("GET", "/dev/devices").body;
  EXPECT_NE(devices.find(R"("action":"recheck","status":"done","created_at":1000,"expires_at":1300,"signature":")"),
            std::string::npos)
      << devices;
  EXPECT_NE(devices.find(R"(","reported_at":1100,"result":{"docker":true}},)"), std::string::npos) << devices;
  EXPECT_NE(devices.find(R"("action":"start_docker","status":"failed",)"), std::string::npos) << devices;
  EXPECT_NE(devices.find(R"(","reported_at":1100,"error":"timed out"},)"), std::string::npos) << devices;
}

TEST_F(DevserviceTest, RefusesResultsForCommandsOfAnotherDevice) {
  Registered owner = register_device("tm-a");
  Registered stranger = register_device("tm-b");
  ASSERT_EQ(queue(owner.id, R"({"action":"recheck"})").status, 201);

  Answer foreign = send("POST", "/api/v1/agent/commands/1/result", R"({"status":"done"})", "Bearer " + stranger.token);
  EXPECT_EQ(foreign.status, 404) << foreign.body;
  EXPECT_EQ(string_field(foreign.body, "code"), "not_found");
  Answer unknown = send("POST", "/api/v1/agent/commands/99/result", R"({"status":"done"})", "Bearer " + owner.token);
  EXPECT_EQ(unknown.status, 404) << unknown.body;

  Answer still = send("GET", "/api/v1/agent/commands", "", "Bearer " + owner.token);
  EXPECT_NE(still.body.find(R"("id":1,"device_id":1,"action":"recheck","status":"pending")"), std::string::npos)
      << still.body;
}

/// Command args of exactly `bytes` bytes in their compact form.
std::string args_of_size(std::size_t bytes) { return R"({"s":")" + std::string(bytes - 8, 'x') + R"("})"; }

TEST_F(DevserviceTest, BoundsTheCommandsWaitingForADevice) {
  Registered device = register_device("tm-a");
  const std::string bearer = "Bearer " + device.token;
  const struct {
    const char* description;
    std::string args;
    int status;
  } sizes[] = {
      {"args at the cap", args_of_size(ds::Service::max_args_bytes), 201},
      {"args over the cap", args_of_size(ds::Service::max_args_bytes + 1), 413},
      {"args over the cap once markup is escaped", R"({"s":")" + std::string(3000, '<') + R"("})", 413},
  };
  for (const auto& c : sizes) {
    Answer answer = queue(device.id, R"({"action":"recheck","args":)" + c.args + "}");
    EXPECT_EQ(answer.status, c.status) << c.description << ": " << answer.body.substr(0, 200);
    if (c.status == 413) {
      EXPECT_EQ(string_field(answer.body, "code"), "too_large") << c.description;
    }
  }
  // One command is pending; the first of the next ones expires in 10 s.
  ASSERT_EQ(queue(device.id, R"({"action":"recheck","ttl_seconds":10})").status, 201);
  for (std::size_t i = 2; i < ds::Service::max_pending_commands; ++i)
    ASSERT_EQ(queue(device.id, R"({"action":"recheck"})").status, 201) << i;
  Answer over = queue(device.id, R"({"action":"recheck"})");
  EXPECT_EQ(over.status, 429) << over.body;
  EXPECT_EQ(string_field(over.body, "code"), "too_many_commands") << over.body;
  // A command that has expired or been reported no longer waits.
  now_ = 1011;
  EXPECT_EQ(queue(device.id, R"({"action":"recheck"})").status, 201);
  EXPECT_EQ(queue(device.id, R"({"action":"recheck"})").status, 429);
  ASSERT_EQ(send("POST", "/api/v1/agent/commands/1/result", R"({"status":"done"})", bearer).status, 200);
  EXPECT_EQ(queue(device.id, R"({"action":"recheck"})").status, 201);
  EXPECT_EQ(queue(device.id, R"({"action":"recheck"})").status, 429);
  // The cap is each device's own.
  Registered other = register_device("tm-b");
  EXPECT_EQ(queue(other.id, R"({"action":"recheck"})").status, 201);
}

TEST_F(DevserviceTest, ListsCommandsToTheAgentWithinItsReplyLimitOldestFirst) {
  namespace agent = tallowmere::agent;
  Registered device = register_device("tm-a");
  // Some 1.6 MiB of commands.
  constexpr std::int64_t count = ds::Service::max_pending_commands;
  for (std::int64_t i = 0; i < count; ++i) {
    ASSERT_EQ(queue(device.id, R"({"action":"recheck","args":)" + args_of_size(ds::Service::max_args_bytes) + "}")
                  .status,
              201)
        << i;
  }
  auto client = agent::NewClient("http://127.0.0.1:" + std::to_string(port_));
  ASSERT_TRUE(client) << client.error().message();
  const auto ctx = tallowmere::Context::background();
  std::int64_t next = 1;
  for (int round = 0; next <= count; ++round) {
    ASSERT_LT(round, 10) << "the agent never got past command " << next;
    const Answer raw = send("GET", "/api/v1/agent/commands", "", "Bearer " + device.token);
    EXPECT_LE(raw.body.size(), ds::Service::max_command_listing_bytes) << "round " << round;
    auto commands = client->Commands(ctx, device.token);
    ASSERT_TRUE(commands) << "round " << round << ": " << commands.error().message();
    ASSERT_FALSE(commands->empty()) << "round " << round;
    for (const auto& command : *commands) {
      EXPECT_EQ(command.ID, next) << "round " << round;
      EXPECT_TRUE(command.Verify(rfc_public_key)) << command.ID;
      next = command.ID + 1;
      ASSERT_TRUE(client->CompleteCommand(ctx, device.token, command.ID, "done", std::nullopt, ""));
    }
  }
  auto none = client->Commands(ctx, device.token);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
}

TEST_F(DevserviceTest, ForgetsFinishedCommandsAfterAWhileAndBeyondTheirCap) {
  Registered device = register_device("tm-a");
  const std::string bearer = "Bearer " + device.token;
  const auto listed = [&](std::int64_t id) {
    return send("GET", "/dev/devices").body.find(R"({"id":)" + std::to_string(id) + R"(,"device_id":)") !=
           std::string::npos;
  };
  const std::int64_t lifetime = ds::Service::finished_command_lifetime_seconds;
  ASSERT_EQ(queue(device.id, R"({"action":"reported"})").status, 201);                         // 1
  ASSERT_EQ(queue(device.id, R"({"action":"expires","ttl_seconds":100})").status, 201);        // 2
  ASSERT_EQ(queue(device.id, R"({"action":"waits","ttl_seconds":100000})").status, 201);       // 3
  ASSERT_EQ(send("POST", "/api/v1/agent/commands/1/result", R"({"status":"done"})", bearer).status, 200);
  const struct {
    const char* when;
    std::int64_t at;
    bool reported, expired, waiting;
  } steps[] = {
      {"just reported", 1000, true, true, true},
      {"an hour less a second after the report", 1000 + lifetime - 1, true, true, true},
      {"an hour after the report", 1000 + lifetime, false, true, true},
      {"an hour after the expiry", 1100 + lifetime, false, false, true},
  };
  for (const auto& step : steps) {
    now_ = step.at;
    EXPECT_EQ(listed(1), step.reported) << step.when;
    EXPECT_EQ(listed(2), step.expired) << step.when;
    EXPECT_EQ(listed(3), step.waiting) << step.when;
  }
  // Beyond the cap the oldest finished command goes first, whatever its age.
  const std::int64_t first = 4;
  const std::int64_t finished = ds::Service::max_finished_commands + 1;
  for (std::int64_t id = first; id < first + finished; ++id) {
    ASSERT_EQ(queue(device.id, R"({"action":"recheck"})").status, 201) << id;
    ASSERT_EQ(send("POST", "/api/v1/agent/commands/" + std::to_string(id) + "/result", R"({"status":"failed"})",
                   bearer)
                  .status,
              200)
        << id;
  }
  EXPECT_FALSE(listed(first));
  EXPECT_TRUE(listed(first + 1));
  EXPECT_TRUE(listed(first + finished - 1));
  EXPECT_TRUE(listed(3)) << "a command still waiting is never dropped";
}

TEST_F(DevserviceTest, LogsEachRequestOnOneLineWithoutSecrets) {
  Registered device = register_device("tm-a");
  send("POST", "/api/v1/agent/heartbeat", R"({"node":true})", "Bearer " + device.token);
  send("GET", "/api/v1/agent/commands%0Aforged", "", "Bearer " + device.token);
  stop();
  std::string log = served_->log();
  // A line is written once its reply is sent, so lines of back-to-back requests may swap.
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(std::regex_search(line, std::regex("^[0-9]{2}:[0-9]{2}:[0-9]{2}  "))) << line;
    lines.push_back(line.substr(std::min<std::size_t>(10, line.size())));
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /api/v1/agent/commands%0Aforged 404",
                                             "POST /api/v1/agent/heartbeat 200", "POST /api/v1/agents/register 201"}))
      << log;
  EXPECT_EQ(log.find(device.token), std::string::npos);
}

// The agent's own client, from registration to the report of a command.
TEST_F(DevserviceTest, ServesTheAgentsClient) {
  namespace agent = tallowmere::agent;
  auto client = agent::NewClient("http://127.0.0.1:" + std::to_string(port_));
  ASSERT_TRUE(client) << client.error().message();
  const auto ctx = tallowmere::Context::background();

  auto registered = client->Register(ctx, "", {"tm-agent", "pc", "windows", "0.1.1"});
  ASSERT_TRUE(registered) << registered.error().message();
  EXPECT_EQ(registered->DeviceID, 1);
  EXPECT_EQ(registered->DeviceUID, "tm-agent");
  EXPECT_EQ(registered->ClaimExpiresAt, 1900);
  EXPECT_EQ(registered->CommandPublicKey, rfc_public_key);
  const std::string token = registered->AgentToken;

  auto again = client->Register(ctx, "", {"tm-agent", "pc", "windows", "0.1.1"});
  ASSERT_FALSE(again);
  ASSERT_NE(find_api_error(again.error()), nullptr) << again.error().message();
  EXPECT_EQ(find_api_error(again.error())->status, 409);
  EXPECT_EQ(find_api_error(again.error())->code, "device_exists");

  auto rejected = client->Heartbeat(ctx, "wrong", tallowmere::probe::Mock());
  ASSERT_FALSE(rejected);
  EXPECT_TRUE(is_unauthorized(rejected.error()));
  auto beat = client->Heartbeat(ctx, token, tallowmere::probe::Mock());
  EXPECT_TRUE(beat) << beat.error().message();

  ASSERT_EQ(queue(registered->DeviceID, R"({"action":"recheck","args":{"why": "demo"}})").status, 201);
  auto commands = client->Commands(ctx, token);
  ASSERT_TRUE(commands) << commands.error().message();
  ASSERT_EQ(commands->size(), 1u);
  const agent::Command& command = commands->front();
  EXPECT_EQ(command.Action, "recheck");
  EXPECT_EQ(command.Args, std::optional<std::string>(R"({"why":"demo"})"));
  auto checked = command.Verify(registered->CommandPublicKey);
  EXPECT_TRUE(checked) << checked.error().message();

  // One snapshot for the report and the check: two Mock() calls may fall in
  // different seconds.
  const auto result = tallowmere::probe::to_json(tallowmere::probe::Mock());
  auto reported = client->CompleteCommand(ctx, token, command.ID, "done", result, "");
  EXPECT_TRUE(reported) << reported.error().message();
  auto none = client->Commands(ctx, token);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
  std::string devices = send("GET", "/dev/devices").body;
  EXPECT_NE(devices.find(R"("status":"done")"), std::string::npos) << devices;
  EXPECT_NE(devices.find(R"(,"result":)" + result.text + "}"), std::string::npos)
      << devices;
}

TEST_F(DevserviceTest, BindsADeviceByItsClaimCode) {
  Registered first = register_device("tm-a");
  Registered second = register_device("tm-b");
  Registered third = register_device("tm-c");
  auto claim = [&](const std::string& code) {
    return send("POST", "/dev/claim", R"({"claim_code":")" + code + R"("})");
  };
  std::string lower = first.claim_code;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  Answer bound = claim("  " + lower + "\\t");
  ASSERT_EQ(bound.status, 200) << bound.body;
  EXPECT_EQ(integer_field(bound.body, "id"), first.id);
  EXPECT_NE(bound.body.find(R"("bound":true)"), std::string::npos) << bound.body;
  // The agent's next registration hears that the device is bound.
  Answer again = send("POST", "/api/v1/agents/register", R"({"device_uid":"tm-a"})", "Bearer " + first.token);
  EXPECT_EQ(string_field(again.body, "status"), "bound") << again.body;

  now_ = 1000 + ds::Service::default_claim_lifetime_seconds;
  const struct {
    const char* description;
    std::string code;
    int status;
    std::string error_code;
  } refused[] = {
      {"a code no device has", "ZZZZZZZZ", 404, "unknown_claim_code"},
      {"an empty code", "   ", 400, "bad_request"},
      {"the code of a bound device", first.claim_code, 409, "already_bound"},
      {"a code past its expiry", second.claim_code, 410, "claim_code_expired"},
  };
  for (const auto& c : refused) {
    Answer answer = claim(c.code);
    EXPECT_EQ(answer.status, c.status) << c.description << ": " << answer.body;
    EXPECT_EQ(string_field(answer.body, "code"), c.error_code) << c.description << ": " << answer.body;
  }
  // A code replaced by a new registration is no longer known; the new one binds.
  Registered renewed = register_device_again("tm-c", third);
  EXPECT_EQ(claim(third.claim_code).status, 404);
  EXPECT_EQ(claim(renewed.claim_code).status, 200);
  std::string devices = send("GET", "/dev/devices").body;
  EXPECT_NE(devices.find(R"("device_uid":"tm-b","name":"pc","platform":"windows","agent_version":"0.1.1","bound":false)"),
            std::string::npos)
      << devices;
}

TEST_F(DevserviceTest, RefusesCrossSiteRequestsThatChangeState) {
  Registered device = register_device("tm-a");
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  const std::string own = "http://" + host;
  const std::string bind_path = "/dev/devices/" + std::to_string(device.id) + "/bind";
  const std::string queue_path = "/dev/devices/" + std::to_string(device.id) + "/commands";
  const std::string command = R"({"action":"recheck"})";
  const std::string claim_body = R"({"claim_code":")" + device.claim_code + R"("})";
  const struct {
    const char* description;
    std::string path, body;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"bind from another port", bind_path, "", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"queue from another site", queue_path, command, {{"Origin", "http://evil.example"}}, 403},
      {"claim from another site", "/dev/claim", claim_body, {{"Origin", "http://evil.example"}}, 403},
      {"registration from another site", "/api/v1/agents/register", R"({"device_uid":"tm-x"})",
       {{"Origin", "http://evil.example"}}, 403},
      {"a site that hides its origin", queue_path, command, {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"a sibling site on another port", queue_path, command,
       {{"Sec-Fetch-Site", "same-site"}, {"Origin", "http://localhost:1"}}, 403},
      {"an opaque origin", queue_path, command, {{"Origin", "null"}}, 403},
      {"the page itself", queue_path, command, {{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}}, 201},
      {"a program without browser fields", queue_path, command, {}, 201},
  };
  for (const auto& c : cases) {
    Answer answer = send("POST", c.path, c.body, "", c.headers);
    EXPECT_EQ(answer.status, c.status) << c.description << ": " << answer.body;
    if (c.status == 403) {
      EXPECT_EQ(string_field(answer.body, "code"), "cross_site") << c.description;
    }
  }
  std::string devices = send("GET", "/dev/devices", "", "", {{"Origin", "http://evil.example"}}).body;
  EXPECT_NE(devices.find(R"("bound":false)"), std::string::npos) << devices;
  EXPECT_EQ(devices.find("tm-x"), std::string::npos) << devices;
}

TEST_F(DevserviceTest, ServesThePageWithAPolicyThatRunsOnlyItsOwnScript) {
  Answer page = send("GET", "/app");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find(R"(<script src="/app/app.js"></script>)"), std::string::npos);
  EXPECT_EQ(page.body.find("http"), std::string::npos) << "the page fetches nothing from elsewhere";
  Answer script = send("GET", "/app/app.js");
  ASSERT_EQ(script.status, 200);
  EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(script.body.find("innerHTML"), std::string::npos);

  httplib::Client client("127.0.0.1", port_);
  auto response = client.Get("/app");
  ASSERT_TRUE(response);
  EXPECT_NE(response->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(response->get_header_value("X-Content-Type-Options"), "nosniff");
}

TEST(DevserviceKey, SignsWithAKeyReadFromPem) {
  auto key = ds::CommandKey::from_pem(rfc_key_pem);
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->public_key_base64(), rfc_public_key);
  auto signature = key->sign("message");
  ASSERT_TRUE(signature) << signature.error().message();
  EXPECT_TRUE(verifies("message", *signature));
  EXPECT_FALSE(verifies("messagE", *signature));
}

TEST(DevserviceKey, KeyFileIsMadeOwnerOnlyAndReadBack) {
  tallowmere::testing::TempDir folder;
  auto path = folder.file("command.pem");
  auto made = ds::load_or_create_key(path);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(made->made);
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(tallowmere::testing::read_text(path).starts_with("-----BEGIN PRIVATE KEY-----\n"));
  auto loaded = ds::load_or_create_key(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_FALSE(loaded->made);
  EXPECT_EQ(loaded->key.public_key_base64(), made->key.public_key_base64());
  EXPECT_EQ(base64_decode(made->key.public_key_base64()).size(), 32u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1) << "no temporary file left";
}

TEST(DevserviceKey, ServicesStartingAtOnceShareTheKeyWrittenFirst) {
  tallowmere::testing::TempDir folder;
  const auto path = folder.file("command.pem");
  constexpr int starting = 8;
  std::vector<std::optional<tallowmere::Result<ds::KeyFile>>> keys(starting);
  {
    std::atomic<int> ready = 0;
    std::vector<std::jthread> services;
    for (auto& key : keys) {
      services.emplace_back([&] {
        ++ready;
        while (ready < starting) std::this_thread::yield();
        key.emplace(ds::load_or_create_key(path));
      });
    }
  }
  auto kept = ds::load_or_create_key(path);
  ASSERT_TRUE(kept) << kept.error().message();
  int made = 0;
  for (const auto& key : keys) {
    ASSERT_TRUE(*key) << (*key).error().message();
    EXPECT_EQ((**key).key.public_key_base64(), kept->key.public_key_base64());
    made += (**key).made ? 1 : 0;
  }
  EXPECT_EQ(made, 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1) << "no temporary file left";
}

TEST(DevserviceKey, ExistingKeyFilesAreReadNotReplaced) {
  tallowmere::testing::TempDir folder;
  auto path = folder.file("command.pem");
  ASSERT_TRUE(tallowmere::testing::write_text(path, std::string(rfc_key_pem)));
  auto loaded = ds::load_or_create_key(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->key.public_key_base64(), rfc_public_key);

  const std::pair<const char*, std::string> bad_files[] = {
      {"not PEM", "garbage\n"},
      {"empty", ""},
      {"a key of another kind",
       "-----BEGIN PRIVATE KEY-----\n"
       "MC4CAQAwBQYDK2VuBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
       "-----END PRIVATE KEY-----\n"},
  };
  for (const auto& [description, content] : bad_files) {
    ASSERT_TRUE(tallowmere::testing::write_text(path, content)) << description;
    auto refused = ds::load_or_create_key(path);
    ASSERT_FALSE(refused) << description;
    EXPECT_TRUE(refused.error().message().starts_with(path + " is not an Ed25519 private key in PEM"))
        << description << ": " << refused.error().message();
    EXPECT_TRUE(refused.error().message().ends_with("; move it away to make a new key"))
        << description << ": " << refused.error().message();
    EXPECT_EQ(tallowmere::testing::read_text(path), content) << description;
  }
  const std::string folder_path = folder.file("a-folder");
  std::filesystem::create_directory(folder_path);
  auto not_a_file = ds::load_or_create_key(folder_path);
  ASSERT_FALSE(not_a_file);
  EXPECT_EQ(not_a_file.error().message(), "cannot read the command key: read " + folder_path + ": is a directory");
}

TEST(DevserviceOptions, ListensOnLoopbackUnlessToldOtherwise) {
  struct Case {
    const char* description;
    std::vector<std::string_view> args;
    bool ok;
    std::string host;
    int port;
  };
  const Case cases[] = {
      {"defaults", {}, true, "127.0.0.1", 8787},
      {"free port", {"--listen", "127.0.0.1:0"}, true, "127.0.0.1", 0},
      {"other loopback address, = form", {"--listen=127.8.9.10:9000"}, true, "127.8.9.10", 9000},
      {"IPv6 loopback", {"--listen", "[::1]:8000"}, true, "::1", 8000},
      {"localhost", {"--listen", "localhost:1"}, true, "localhost", 1},
      {"all interfaces", {"--listen", "0.0.0.0:8787"}, false, "", 0},
      {"a LAN address", {"--listen", "192.168.1.2:8787"}, false, "", 0},
      {"a name", {"--listen", "example.com:8787"}, false, "", 0},
      {"looks like loopback", {"--listen", "127.0.0.1.example.com:8787"}, false, "", 0},
      {"all interfaces, allowed", {"--allow-remote", "--listen", "0.0.0.0:8787"}, true, "0.0.0.0", 8787},
      {"IPv6 any, allowed", {"--listen", "[::]:80", "--allow-remote"}, true, "::", 80},
      {"no port", {"--listen", "127.0.0.1"}, false, "", 0},
      {"port out of range", {"--listen", "127.0.0.1:65536"}, false, "", 0},
      {"IPv6 without brackets", {"--listen", "::1:80"}, false, "", 0},
      {"missing value", {"--listen"}, false, "", 0},
      {"unknown flag", {"--verbose"}, false, "", 0},
  };
  for (const auto& c : cases) {
    auto options = ds::parse_options(c.args);
    ASSERT_EQ(options.has_value(), c.ok) << c.description << (options ? "" : ": " + options.error().message());
    if (!options) continue;
    EXPECT_EQ(options->listen.host, c.host) << c.description;
    EXPECT_EQ(options->listen.port, c.port) << c.description;
  }
  auto remote = ds::parse_options(std::vector<std::string_view>{"--listen", "0.0.0.0:1"});
  ASSERT_FALSE(remote);
  EXPECT_NE(remote.error().message().find("--allow-remote"), std::string::npos) << remote.error().message();
  EXPECT_NE(ds::usage().find("never a production service"), std::string::npos);
}

TEST(DevserviceOptions, ReadsTheDeviceCapAndTheKeyFile) {
  constexpr std::size_t devices = ds::Service::default_max_devices;
  const std::string key = "tallowmere-devservice-key.pem";  // as the README names it
  const struct {
    const char* description;
    std::vector<std::string_view> args;
    std::optional<std::pair<std::size_t, std::string>> read;  // the cap and the key file; nothing: refused
  } cases[] = {
      {"defaults: a cap beyond what a developer registers, a key in the working folder", {}, {{devices, key}}},
      {"a cap given", {"--max-devices", "5"}, {{5, key}}},
      {"a cap of zero", {"--max-devices", "0"}, std::nullopt},
      {"a cap that is not a number", {"--max-devices", "many"}, std::nullopt},
      {"a negative cap", {"--max-devices=-1"}, std::nullopt},
      {"a key file given", {"--key", "/srv/ds/key.pem"}, {{devices, "/srv/ds/key.pem"}}},
      {"a key file given, = form", {"--key=k.pem"}, {{devices, "k.pem"}}},
      {"an empty key file name", {"--key="}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto options = ds::parse_options(c.args);
    ASSERT_EQ(options.has_value(), c.read.has_value())
        << c.description << (options ? "" : ": " + options.error().message());
    if (options) {
      EXPECT_EQ(options->max_devices, c.read->first) << c.description;
      EXPECT_EQ(options->key_file, c.read->second) << c.description;
    }
  }
}

TEST(DevserviceProgram, StopsWithStatusZeroOnInterruptAndTermination) {
  using namespace std::chrono_literals;
  using tallowmere::testing::LiveProcess;
  const std::pair<const char*, int> signals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
  for (const auto& [name, signal] : signals) {
    tallowmere::testing::TempDir folder;
    LiveProcess program(TALLOWMERE_DEVSERVICE_BINARY, {TALLOWMERE_DEVSERVICE_BINARY, "--listen", "127.0.0.1:0", "--key",
                                                       folder.file("key.pem")});
    ASSERT_TRUE(program.started()) << name;
    ASSERT_TRUE(program.await([](const std::string& out, const std::string&) { return out.find('\n') != std::string::npos; },
                              10s))
        << name << ": " << program.err();
    const std::string banner = program.out().substr(0, program.out().find('\n'));
    std::smatch port;
    ASSERT_TRUE(std::regex_search(banner, port, std::regex("listening on http://127\\.0\\.0\\.1:([0-9]+)/api/v1$")))
        << name << ": " << banner;
    httplib::Client client("127.0.0.1", std::stoi(port[1]));
    auto devices = client.Get("/dev/devices");
    ASSERT_TRUE(devices) << name;
    EXPECT_EQ(devices->status, 200) << name;

    program.signal(signal);
    EXPECT_EQ(program.wait(10s).exit_code, 0) << name;
    const std::string rest = program.out().substr(banner.size());
    EXPECT_TRUE(std::regex_search(rest, std::regex("  GET /dev/devices 200\n(.|\n)*stopped\n$")))
        << name << ": " << rest;
  }
}

TEST(DevserviceProgram, RefusesARemoteListenAddressWithStatusTwo) {
  using namespace std::chrono_literals;
  tallowmere::testing::LiveProcess program(TALLOWMERE_DEVSERVICE_BINARY,
                                           {TALLOWMERE_DEVSERVICE_BINARY, "--listen", "0.0.0.0:0"});
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait(10s).exit_code, 2);
  EXPECT_NE(program.err().find("--allow-remote"), std::string::npos) << program.err();
}

}  // namespace

// Signed commands taken through the agent program with simulated node data:
// what is carried out, what is refused, what is reported and logged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/agent_session.hpp"
#include "support/signing_key.hpp"

namespace tallowmere::testing {
namespace {

using testkit::Request;
using testkit::SigningKey;
using Lines = std::vector<std::string>;

// The tests script a service's replies, run the agent program once with -mock, and then compare
// its log lines and the result reports the service received. Commands are built by `listed`, which
// takes the fields sent and the bytes signed apart so that the two can disagree. Replies have to
// be scripted before `run`, because the agent makes its requests during that call, and the
// requests are read back afterwards. Gathering the reports as path and body pairs lets a whole
// batch be compared at once, order included.
struct Report {
  std::string path;
  std::string body;
  bool operator==(const Report&) const = default;
};

// gtest finds this by argument lookup and prints with it when a comparison of reports fails;
// otherwise a Report would be shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const Report& r) { return out << r.path << " " << r.body; }

// A command as the service lists it: `fields` up to the signature, which is
// made over exactly `signed_bytes`.
std::string listed(const SigningKey& key, const std::string& fields, const std::string& signed_bytes) {
  // `fields` must come without its closing brace: the signature is appended as the last member and
  // the brace is added here. Nothing is parsed or checked, so a slip in either argument shows up
  // only as a refused command.
  return fields + R"(,"signature":")" + key.sign(signed_bytes) + "\"}";
}

// Five commands in one reply, each taking another way through the checks. 11 and 15 are carried
// out; 12, 13 and 14 are reported as failed, and none of them stops those that follow.
TEST(AgentCommandsE2E, SignedCommandsWithSimulatedData) {
  const SigningKey key;
  AgentSession s;
  // The agent checks signatures with the public key from this reply, so it has to belong to the
  // key that `listed` signs with below.
  s.service.script("POST", kRegister, {{200, registration_reply(key.public_base64(), "bound")}});
  // The signed bytes leave out `status`, which the list does send. Expiries are either long past
  // or far ahead, so the outcome does not hang on the day of the run.
  const std::string commands =
      R"({"commands":[)" +
      // White space inside args is not part of what is signed.
      listed(key,
             R"({"id":11,"device_id":42,"action":"recheck","args": { "scope" : [ "ports", "docker" ] },)"
             R"("status":"pending","created_at":1700000000,"expires_at":4102444800)",
             R"({"id":11,"device_id":42,"action":"recheck","args":{"scope":["ports","docker"]},)"
             R"("created_at":1700000000,"expires_at":4102444800})") +
      "," +
      // Signed with other args than those sent.
      listed(key,
             R"({"id":12,"device_id":42,"action":"recheck","args":{"n":2},)"
             R"("status":"pending","created_at":1700000000,"expires_at":4102444800)",
             R"({"id":12,"device_id":42,"action":"recheck","args":{"n":1},)"
             R"("created_at":1700000000,"expires_at":4102444800})") +
      "," +
      // Expired, and signed over another expiry: the expiry is looked at first.
      listed(key,
             R"({"id":13,"device_id":42,"action":"recheck","status":"pending",)"
             R"("created_at":1000000000,"expires_at":1000000300)",
             R"({"id":13,"device_id":42,"action":"recheck","args":null,)"
             R"("created_at":1000000000,"expires_at":4102444800})") +
      "," +
      // An expiry of 0 never passes.
      listed(key,
             R"({"id":14,"device_id":42,"action":"reboot","args":null,"status":"pending",)"
             R"("created_at":1700000000,"expires_at":0)",
             R"({"id":14,"device_id":42,"action":"reboot","args":null,"created_at":1700000000,"expires_at":0})") +
      "," +
      // "<" and ">" are signed in their escaped form.
      listed(key,
             R"({"id":15,"device_id":42,"action":"start_docker","args":{"note":"<now>"},"status":"pending",)"
             R"("created_at":1700000000,"expires_at":4102444800)",
             R"({"id":15,"device_id":42,"action":"start_docker","args":{"note":"\u003cnow\u003e"},)"
             R"("created_at":1700000000,"expires_at":4102444800})") +
      "]}";
  s.service.script("GET", kCommands, {{200, commands}});
  // Only 11 and 15 get a reply set up here; the run must end with 0 whatever becomes of the
  // reports for the refused ones.
  s.service.script("POST", "/api/v1/agent/commands/11/result", {{200, "{}"}});
  s.service.script("POST", "/api/v1/agent/commands/15/result", {{200, "{}"}});

  // The snapshot holds the time it was taken, which cannot be known beforehand. These two readings
  // enclose it and let mask_capture_time put a fixed mark in its place.
  const std::int64_t before = unix_now();
  const ProcessResult r = s.run({"-server", s.server(), "-mock", "-once"});
  const std::int64_t after = unix_now();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // 13 has no line here: an expired command shows only in its report. 14 gets as far as the
  // unsupported action, so its expiry of 0 was not compared with the clock.
  EXPECT_EQ(log_messages(r.out), (Lines{
                                     std::string("Registered device ") + kServiceUID + " (id=42)",
                                     "Device is already bound to a Pi account.",
                                     "heartbeat ok · node=true docker=true ports=9/10 lag=12",
                                     "命令 #11 recheck 完成",
                                     "拒绝未验签命令 #12：命令签名验证失败",
                                     "命令 #14 reboot 失败：不支持的命令：reboot",
                                     "命令 #15 start_docker 完成",
                                 }));

  // The list also holds the registration, the heartbeat and the poll; the path ending picks out
  // the reports in the order they arrived.
  std::vector<Report> reports;
  for (const Request& request : s.service.requests()) {
    if (request.path.ends_with("/result")) {
      EXPECT_EQ(request.method, "POST") << request.path;
      EXPECT_EQ(request.authorization, std::string("Bearer ") + kToken) << request.path;
      EXPECT_EQ(request.content_type, "application/json") << request.path;
      // Of these reports only that of the recheck contains a snapshot, so the other bodies are
      // compared untouched.
      reports.push_back({request.path, request.path.ends_with("/11/result")
                                           ? mask_capture_time(request.body, before, after)
                                           : request.body});
    }
  }
  // Comparing whole vectors also catches a report that is missing, sent twice or out of order.
  EXPECT_EQ(reports, (std::vector<Report>{
                         {"/api/v1/agent/commands/11/result",
                          std::string(R"({"result":)") + kMockSnapshot + R"(,"status":"done"})"},
                         {"/api/v1/agent/commands/12/result", R"({"error":"命令签名验证失败","status":"failed"})"},
                         {"/api/v1/agent/commands/13/result", R"({"error":"命令已过期","status":"failed"})"},
                         {"/api/v1/agent/commands/14/result", R"({"error":"不支持的命令：reboot","status":"failed"})"},
                         {"/api/v1/agent/commands/15/result",
                          R"({"result":{"mock":true,"started":true},"status":"done"})"},
                     }));
}

// Only the key handed out at registration counts.
TEST(AgentCommandsE2E, CommandsSignedByAnotherKeyAreRefused) {
  // The action is one that command 15 above carries out under -mock, so a refusal here cannot come
  // from the action itself.
  const SigningKey key;
  const SigningKey stranger;
  AgentSession s;
  s.service.script("POST", kRegister, {{200, registration_reply(key.public_base64(), "bound")}});
  const std::string signed_bytes =
      R"({"id":21,"device_id":42,"action":"start_docker","args":null,"created_at":1700000000,"expires_at":4102444800})";
  s.service.script("GET", kCommands,
                   {{200, R"({"commands":[)" +
                              listed(stranger,
                                     R"({"id":21,"device_id":42,"action":"start_docker","status":"pending",)"
                                     R"("created_at":1700000000,"expires_at":4102444800)",
                                     signed_bytes) +
                              "]}"}});
  const ProcessResult r = s.run({"-server", s.server(), "-mock", "-once"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const Lines log = log_messages(r.out);
  ASSERT_FALSE(log.empty());
  // Had the command been carried out, a completion line would stand last instead. The check for an
  // empty log comes first because back() on an empty vector is undefined.
  EXPECT_EQ(log.back(), "拒绝未验签命令 #21：命令签名验证失败");
  const auto reports = s.service.requests("POST", "/api/v1/agent/commands/21/result");
  // A refused command is still reported, and just once, so the service learns that it failed.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].body, R"({"error":"命令签名验证失败","status":"failed"})");
}

}  // namespace
}  // namespace tallowmere::testing

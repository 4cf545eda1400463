#include "support/agent_session.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tallowmere::testing {

// The strings are spliced in without JSON escaping, so they must need none.
std::string registration_reply(const std::string& key, const std::string& status, std::int64_t id,
                               const std::string& uid, const std::string& token) {
  return std::string(R"({"device_id":)") + std::to_string(id) + R"(,"device_uid":")" + uid + R"(","status":")" +
         status + R"(","claim_code":")" + kClaimCode + R"(","claim_expires_at":)" + std::to_string(kClaimExpires) +
         R"(,"agent_token":")" + token + R"(","command_public_key":")" + key + "\"}";
}

void serve_device(testkit::ScriptedService& service, const testkit::SigningKey& key, const std::string& status) {
  service.script("POST", kRegister, {{200, registration_reply(key.public_base64(), status)}});
  service.script("POST", kHeartbeat, {{200, "{}"}});
  service.script("GET", kCommands, {{200, R"({"commands":[]})"}});
}

std::string listed_command(const testkit::SigningKey& key, std::int64_t id, const std::string& action,
                           const std::optional<std::string>& signed_action) {
  // Shared by the listed and the signed text, so the two can't disagree on the times.
  const std::string times = R"("created_at":1700000000,"expires_at":4102444800)";
  const auto head = [&](const std::string& a) {
    return R"({"id":)" + std::to_string(id) + R"(,"device_id":)" + std::to_string(kDeviceID) + R"(,"action":")" + a +
           "\"";
  };
  // The signature covers id, device_id, action, "args":null, created_at and expires_at, in that
  // order and without spaces; status is sent but not signed. With a different signed_action, the
  // listed action no longer matches its signature.
  return head(action) + R"(,"status":"pending",)" + times + R"(,"signature":")" +
         key.sign(head(signed_action.value_or(action)) + R"(,"args":null,)" + times + "}") + "\"}";
}

std::string mask_capture_time(const std::string& body, std::int64_t from, std::int64_t to) {
  static const std::regex captured("\"captured_at\":([0-9]+)");
  std::smatch found;
  // Only the first capture time is found and masked. The match points into body, which outlives
  // it.
  if (!std::regex_search(body, found, captured)) {
    ADD_FAILURE() << "no capture time in " << body;
    return body;
  }
  const std::int64_t at = std::stoll(found[1].str());
  EXPECT_GE(at, from) << body;
  EXPECT_LE(at, to) << body;
  return found.prefix().str() + "\"captured_at\":T" + found.suffix().str();
}

// Heartbeats succeed and no commands wait by default; registration is left to the test.
AgentSession::AgentSession() {
  service.script("POST", kHeartbeat, {{200, "{}"}});
  service.script("GET", kCommands, {{200, R"({"commands":[]})"}});
}

ProcessResult AgentSession::run(const std::vector<std::string>& args, const std::vector<SignalStep>& signals,
                                std::chrono::milliseconds limit) const {
  std::vector<std::string> argv{"tallowmere-agent"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string search;
  // The default folders join to "/usr/bin:/bin", with no colon in front, as an empty PATH entry
  // would mean the current folder.
  for (const std::string& dir : path) search += (search.empty() ? "" : ":") + dir;
  return run_binary(TALLOWMERE_AGENT_BINARY, argv,
                    {"HOME=" + home_.path(), "XDG_CONFIG_HOME=" + home_.file("config"), "PATH=" + search, "TZ=UTC"},
                    limit, signals);
}

}  // namespace tallowmere::testing

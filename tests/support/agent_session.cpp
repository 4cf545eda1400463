#include "support/agent_session.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tallowmere::testing {

std::string registration_reply(const std::string& key, const std::string& status) {
  return std::string(R"({"device_id":)") + std::to_string(kDeviceID) + R"(,"device_uid":")" + kServiceUID +
         R"(","status":")" + status + R"(","claim_code":")" + kClaimCode + R"(","claim_expires_at":)" +
         std::to_string(kClaimExpires) + R"(,"agent_token":")" + kToken + R"(","command_public_key":")" + key +
         "\"}";
}

std::string mask_capture_time(const std::string& body, std::int64_t from, std::int64_t to) {
  static const std::regex captured("\"captured_at\":([0-9]+)");
  std::smatch found;
  if (!std::regex_search(body, found, captured)) {
    ADD_FAILURE() << "no capture time in " << body;
    return body;
  }
  const std::int64_t at = std::stoll(found[1].str());
  EXPECT_GE(at, from) << body;
  EXPECT_LE(at, to) << body;
  return found.prefix().str() + "\"captured_at\":T" + found.suffix().str();
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

AgentSession::AgentSession() {
  service.script("POST", kHeartbeat, {{200, "{}"}});
  service.script("GET", kCommands, {{200, R"({"commands":[]})"}});
}

ProcessResult AgentSession::run(const std::vector<std::string>& args, const std::vector<SignalStep>& signals,
                                std::chrono::milliseconds limit) const {
  std::vector<std::string> argv{"tallowmere-agent"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string search;
  for (const std::string& dir : path) search += (search.empty() ? "" : ":") + dir;
  return run_binary(TALLOWMERE_AGENT_BINARY, argv,
                    {"HOME=" + home_.path(), "XDG_CONFIG_HOME=" + home_.file("config"), "PATH=" + search, "TZ=UTC"},
                    limit, signals);
}

}  // namespace tallowmere::testing

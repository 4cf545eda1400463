// The agent program run as a user runs it, against a scripted loopback
// service, with a configuration folder of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/live_process.hpp"
#include "support/log_lines.hpp"
#include "support/scripted_service.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "base/clock.hpp"

namespace tallowmere::testing {

// What the scripted service hands out at registration.
inline constexpr std::int64_t kDeviceID = 42;
inline constexpr char kServiceUID[] = "tm-5e7d00c0ffee4b1d9a2c3e4f5a6b7c8d";
inline constexpr char kToken[] = "atk-3f9c2b7e1d604a58b1c9e2f7a0d4c6b8";
inline constexpr char kClaimCode[] = "PI-7Q2K";
inline constexpr std::int64_t kClaimExpires = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

inline constexpr char kRegister[] = "/api/v1/agents/register";
inline constexpr char kHeartbeat[] = "/api/v1/agent/heartbeat";
inline constexpr char kCommands[] = "/api/v1/agent/commands";

/// The simulated snapshot as sent, its capture time masked as "T".
inline constexpr char kMockSnapshot[] =
    R"({"captured_at":T,"node_online":true,"docker_ok":true,"pi_desktop_ok":true,"sync_lag":12,"ports":[)"
    R"({"port":31400,"listening":true},{"port":31401,"listening":true},{"port":31402,"listening":true},)"
    R"({"port":31403,"listening":true},{"port":31404,"listening":true},{"port":31405,"listening":true},)"
    R"({"port":31406,"listening":true},{"port":31407,"listening":false},{"port":31408,"listening":true},)"
    R"({"port":31409,"listening":true}],"protocol_version":"1","core_version":"pi-node:testnet2"})";

/// The log line of a heartbeat that sent kMockSnapshot.
inline const std::string kMockHeartbeat = "heartbeat ok · node=true docker=true ports=9/10 lag=12";

/// A device name whose JSON form needs escapes, the same on the wire and in
/// the file, and whose Chinese letters must cross a Windows command line as
/// UTF-16.
inline const std::string kName = "办公室 <PC> & \"A\"";
inline const std::string kNameJson = R"("办公室 \u003cPC\u003e \u0026 \"A\"")";

/// The registration reply: `key` as the command key, with `status` ("bound"
/// leaves the claim block out), the device's `id` and `uid` and its `token`.
std::string registration_reply(const std::string& key, const std::string& status = "pending",
                               std::int64_t id = kDeviceID, const std::string& uid = kServiceUID,
                               const std::string& token = kToken);

/// Scripts `service` as the service answers a device that runs: its
/// registration with `status` ("bound": a PC its owner has claimed) and
/// `key` as the command key, every heartbeat taken, no commands listed.
void serve_device(testkit::ScriptedService& service, const testkit::SigningKey& key,
                  const std::string& status = "bound");

/// A command for kDeviceID as the service lists it, created in 2023 and
/// expiring in 2100, signed by `key` over the canonical bytes of
/// `signed_action` (`action` itself unless the test tampers with it).
std::string listed_command(const testkit::SigningKey& key, std::int64_t id, const std::string& action,
                           const std::optional<std::string>& signed_action = std::nullopt);

/// `body` with the digits of its "captured_at" value replaced by "T"; the
/// value must lie within [from, to] (checked).
std::string mask_capture_time(const std::string& body, std::int64_t from, std::int64_t to);

class AgentSession {
 public:
  AgentSession();

  testkit::ScriptedService service;

  /// "http://127.0.0.1:PORT", for -server.
  std::string server() const { return service.address(); }
  /// The default configuration: Tallowmere/agent.json under the session's
  /// configuration home.
  std::string config_dir() const { return home_.file("config/Tallowmere"); }
  std::string config_path() const { return config_dir() + "/agent.json"; }
  std::string config_text() const { return read_text(config_path()); }

  /// Folders searched for programs, in order.
  std::vector<std::string> path{"/usr/bin", "/bin"};

  /// Runs the agent with `args`, in UTC, with the session's configuration
  /// home and `path`, and no other environment.
  ProcessResult run(const std::vector<std::string>& args, const std::vector<SignalStep>& signals = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  TempDir home_;
};

}  // namespace tallowmere::testing

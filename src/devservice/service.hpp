// The stand-in service's state and request handling, apart from any HTTP
// library: devices, their tokens and claim codes, signed commands and what
// the agents reported.
//
// Agent side, under /api/v1 (bearer token from registration):
//   POST /agents/register, POST /agent/heartbeat, GET /agent/commands,
//   POST /agent/commands/{id}/result
// Operator side, unauthenticated (the service listens on loopback):
//   GET /dev/devices, POST /dev/devices/{id}/bind,
//   POST /dev/devices/{id}/commands  {"action":..,"args":..,"ttl_seconds":..},
//   POST /dev/claim  {"claim_code":..}, and GET /app, the web page over them.
// A browser's cross-site request to any endpoint but GET is refused, so that
// a page on another origin cannot bind devices or queue commands.
//
// What a device can make the service hold is bounded: a request body over
// 64 KiB gets 413, JSON the service keeps (heartbeats, results, command
// args) nested deeper than 64 levels gets 400, and a registration beyond
// the device cap gets 503. Commands are bounded per device: args over
// 16 KiB get 413, a command beyond 100 pending gets 429, and a command
// reported or expired is kept for the operator an hour, at most 100 such
// per device, the oldest going first. A device's command listing stays
// under the agent's reply limit: the oldest pending commands that fit, the
// rest once those are reported.
//
// Every reply body but the page's is JSON; errors are {"code":..,"error":..}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "devservice/command_key.hpp"

namespace tallowmere::devservice {

struct Request {
  std::string method;
  std::string path;           // as sent (not percent-decoded), without the query
  std::string authorization;  // the Authorization header field, empty when absent
  std::string body;
  // Header fields a browser sets; empty when absent.
  std::string host;
  std::string origin;
  std::string fetch_site;  // Sec-Fetch-Site
};

struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Allow on a 405, the page's policies
  std::string content_type = "application/json";
  /// Set instead of `body` for a body made while it is sent: each call
  /// appends the next piece to `out` and returns false once the body is
  /// complete. A large listing goes out without a copy per reader; its
  /// pieces read the service's state as they are made, so the service must
  /// outlive the reply.
  std::function<bool(std::string& out)> body_pieces = {};
};

/// The whole body of `reply`, its pieces joined.
std::string whole_body(Reply& reply);

/// The error body {"code":..,"error":..}.
std::string error_body(std::string_view code, std::string_view message);

class Service {
 public:
  /// Seconds since 1970-01-01 UTC.
  using UnixNow = std::function<std::int64_t()>;

  static constexpr std::int64_t default_claim_lifetime_seconds = 15 * 60;
  static constexpr std::size_t default_max_devices = 100'000;
  static constexpr std::size_t max_body_bytes = 64 * 1024;
  static constexpr std::size_t max_json_depth = 64;

  explicit Service(CommandKey key, UnixNow clock = unix_now,
                   std::int64_t claim_lifetime_seconds = default_claim_lifetime_seconds,
                   std::size_t max_devices = default_max_devices);

  /// Answers one request; safe to call from several threads.
  Reply handle(const Request& request);

  const std::string& command_public_key() const { return key_.public_key_base64(); }

  /// Serves the files of `dir` at /updates/NAME (release_files.hpp); set
  /// before the first request.
  void serve_release_files(std::string dir) { release_dir_ = std::move(dir); }

  static constexpr std::int64_t default_command_ttl_seconds = 300;
  static constexpr std::size_t max_args_bytes = 16 * 1024;
  static constexpr std::size_t max_pending_commands = 100;
  static constexpr std::size_t max_finished_commands = 100;
  static constexpr std::int64_t finished_command_lifetime_seconds = 3600;
  /// The agent takes a reply that reaches 1 MiB for one cut short.
  static constexpr std::size_t max_command_listing_bytes = (1 << 20) - 1;

 private:
  std::string release_dir_;  // empty: no /updates/
  struct Heartbeat {
    std::int64_t at = 0;
    std::string body;  // compact JSON object
  };
  struct Outcome {
    std::int64_t at = 0;
    std::optional<std::string> result;  // compact JSON
    std::optional<std::string> error;
  };
  struct QueuedCommand {
    std::int64_t id = 0;
    std::int64_t device_id = 0;
    std::string action;
    std::optional<std::string> args;  // compact JSON
    std::string status;               // "pending", "done" or "failed"
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    std::string signature;
    std::optional<Outcome> outcome;
  };
  struct Device {
    std::int64_t id = 0;
    std::string uid;
    std::string name;
    std::string platform;
    std::string agent_version;
    std::string token;
    bool bound = false;
    std::string claim_code;
    std::int64_t claim_expires_at = 0;
    std::int64_t registered_at = 0;
    std::optional<Heartbeat> last_heartbeat;
    std::vector<std::int64_t> command_ids;  // oldest first
  };
  struct Route;

  Reply register_device(const Request& request);
  Reply heartbeat(const Request& request);
  Reply list_commands(const Request& request);
  Reply report_result(const Request& request, std::int64_t command_id);
  Reply list_devices(const Request& request);
  Reply bind_device(const Request& request, std::int64_t device_id);
  Reply queue_command(const Request& request, std::int64_t device_id);
  Reply claim(const Request& request);
  /// Binds a device under mu_ and answers with its listing.
  Reply bind_locked(Device& device);
  /// Appends devices from id `next_id` on, about `budget` bytes of them, each
  /// after a comma unless it is the first; moves `next_id` past them. False
  /// once there are none left.
  bool write_devices(std::int64_t& next_id, std::size_t budget, std::string& out);

  /// The device whose token the request carries.
  Device* authenticate(const Request& request);
  /// Forgets the device's finished commands beyond their lifetime and cap.
  void drop_old_commands(Device& device, std::int64_t now);
  Result<> issue_claim_code(Device& device);
  static void write_command(json::Writer& out, const QueuedCommand& command, bool with_outcome);
  /// The device as the operator's listing shows it, in valid UTF-8.
  std::string device_json(const Device& device) const;

  CommandKey key_;
  UnixNow clock_;
  std::int64_t claim_lifetime_;
  std::size_t max_devices_;
  std::mutex mu_;
  std::int64_t next_device_id_ = 1;
  std::int64_t next_command_id_ = 1;
  std::map<std::int64_t, Device> devices_;
  std::map<std::int64_t, QueuedCommand> commands_;
  // Keys to devices_; a claim code stays after binding, to say it was used.
  std::unordered_map<std::string, std::int64_t> by_token_;
  std::unordered_map<std::string, std::int64_t> by_uid_;
  std::unordered_map<std::string, std::int64_t> by_claim_code_;
};

}  // namespace tallowmere::devservice

// status.json: the running launcher's state for other programs of the same
// user (`tallowmere-agentw --status`, scripts, support). The launcher
// replaces it atomically on each change and at least every kStatusRefresh;
// it holds no secret (the claim code is what the owner is meant to see).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "launcher/status.hpp"

namespace tallowmere::launcher {

inline constexpr char kStatusFileName[] = "status.json";
/// The launcher rewrites the file at least this often, unchanged or not.
inline constexpr std::chrono::minutes kStatusRefresh{10};
/// A file older than this while a launcher runs is stale: that launcher is stuck.
inline constexpr std::chrono::minutes kStatusStale{30};

/// The file's text: the state's fields, its summary, `written` (unix
/// seconds) and local-time texts beside each time.
std::string status_json(const Status& status, std::int64_t written);

/// Reads status_json()'s text back; `written` gets its time.
Result<Status> read_status_json(std::string_view text, std::int64_t& written);

/// Replaces the file at `path` with status_json(), atomically, and with
/// fs::Flush::to_disk durably.
Result<> save_status(const std::string& path, const Status& status, std::int64_t now, fs::Flush flush);

/// Whether status.json, now to hold `status`, is worth flushing to disk: when
/// its state, claim code or claimed standing differs from `flushed` (what the
/// last flushed write held; nothing before the first), or kStatusRefresh has
/// passed since that write at `flushed_at` (unix seconds). A heartbeat alone
/// changes only figures that the next write brings again.
bool worth_flushing(const std::optional<Status>& flushed, std::int64_t flushed_at, const Status& status,
                    std::int64_t now);

/// Beside status.json: whether the service counts this user's device as
/// claimed, for the launcher's next runs and logons. Kept with the device's
/// UID, so that a new identity in agent.json starts from "not known".
inline constexpr char kClaimFileName[] = "claimed.json";

struct ClaimRecord {
  std::string device;
  std::optional<bool> claimed;
  bool operator==(const ClaimRecord&) const = default;
};

std::string claim_record_json(const ClaimRecord& record);
/// What the record in `text` says of `device`: nothing when it is of another
/// device, says nothing, or does not read.
std::optional<bool> recorded_claim(std::string_view text, std::string_view device);
Result<> save_claim_record(const std::string& path, const ClaimRecord& record);

struct StatusAnswer {
  std::string text;  // for standard output, ends with a line break
  int exit_status;   // 0 when a running launcher's fresh state is healthy, else 1
};

/// What --status prints, from the file's content (nothing when there is no
/// file), whether a launcher runs for this user, and now (unix seconds).
/// `json`: one JSON object {"launcher_running", "stale", "healthy", "status"}.
StatusAnswer status_answer(const std::optional<std::string>& file, bool launcher_runs, std::int64_t now, bool json);

}  // namespace tallowmere::launcher

// What the launcher knows of its agent, for the owner: a state read from the
// agent's own output lines (their texts are fixed) and from the launcher's
// events, kept without any platform call so that tests can drive it with
// lines and times.
//
//   StatusModel model(std::chrono::seconds(60));
//   model.agent_started(now, false);
//   model.output_line(now, "12:00:01  heartbeat ok · node=true docker=true ports=10/10 lag=0");
//   model.status(now).state == State::healthy
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "launcher/node_checks.hpp"

namespace tallowmere::launcher {

enum class State {
  starting,           // the agent runs; nothing decisive has come yet
  waiting_for_claim,  // not known to be claimed: a claim code was printed, or the agent runs unclaimed
  bound,              // the service said the device is bound; no heartbeat yet
  healthy,            // claimed, the last heartbeat went through and the node is fine
  needs_attention,    // claimed, the last heartbeat went through, but the node is not fine
  unreachable,        // no heartbeat went through for two intervals
  restarting,         // the agent ended (or did not start); the launcher starts it again soon
  paused,             // a console agent of this user runs
};

/// "waiting_for_claim" and the like: the state's name in status.json.
std::string_view state_name(State state);
std::optional<State> state_from_name(std::string_view name);

/// Why the latest claim code came, where the owner should hear of it.
enum class ClaimNote {
  none,
  not_taken_yet,  // the owner asked to check: the PC was not claimed, and this is a fresh code
  forgotten,      // the service rejected the agent's token: the PC must be claimed again
};
std::string_view claim_note_name(ClaimNote note);

struct Claim {
  std::string code;     // as the agent printed it: its control characters escaped
  std::string address;  // the page to claim on, as printed (any scheme: see is_web_address)
  /// Unix seconds; 0 when the printed expiry did not read as a local time.
  std::int64_t expires_at = 0;
  bool expired = false;
  ClaimNote note = ClaimNote::none;
  bool operator==(const Claim&) const = default;
};

/// What the last successful heartbeat reported.
struct Heartbeat {
  std::int64_t at = 0;  // unix seconds
  bool node = false;
  bool docker = false;
  int ports_listening = 0;
  int ports_total = 0;
  std::int64_t lag = 0;
  /// The node's ports the launcher saw not listening after this heartbeat
  /// (node_checks.hpp's bits: bit i for port 31400 + i); 0 until it looked.
  unsigned silent_ports = 0;
  bool operator==(const Heartbeat&) const = default;
};

/// The node's troubles from one heartbeat, for the owner: empty when fine.
/// Ports not listening are named when what the launcher saw agrees with the
/// heartbeat's count ("31402, 31405 not listening"), else counted. A trouble
/// caused by another one shown is left out (Docker down: no ports warning on
/// top), also when the cause is one of the checks' `problems`.
std::vector<std::string> attention_items(const Heartbeat& heartbeat, const std::vector<Check>& problems = {});

/// Of the checks' lasting problems, those the owner is shown beside what the
/// last heartbeat (if any) told: none that another warning causes, and none
/// about reaching Docker's engine once the agent, as this same user, has
/// reached it (the heartbeat saw Docker up).
std::vector<Check> shown_problems(const std::vector<Check>& lasting, const std::optional<Heartbeat>& heartbeat);

/// An agent that ends this soon after its start ended "at once": it will
/// most likely do so again, and the owner hears it in those words.
inline constexpr std::chrono::seconds kEndedAtOnce{10};

/// A sync lag above this many ledgers needs attention.
inline constexpr std::int64_t kLagLimit = 100;

struct Status {
  State state = State::starting;
  std::int64_t since = 0;  // unix seconds: when this state began
  std::string device;      // the device UID, once printed
  std::string agent_version;
  /// Whether the service counts this device as claimed; nothing until a
  /// registration has said so. Only a registration's answer tells.
  std::optional<bool> claimed;
  std::optional<Claim> claim;
  std::optional<Heartbeat> heartbeat;
  std::vector<std::string> attention;  // for needs_attention: what the heartbeat found wrong
  /// The node checks' problems that lasted, as shown_problems() leaves them,
  /// in every state; beside a fine heartbeat of a claimed PC they make it
  /// needs_attention.
  std::vector<Check> problems;
  /// The latest failure the agent printed, until a heartbeat goes through.
  std::string last_error;
  std::int64_t last_error_at = 0;
  std::string last_command;  // the latest command line of the agent
  /// For restarting: how the agent ended ("exit status 1", or why it did
  /// not start) and when it starts again (unix seconds).
  std::string exit_text;
  std::int64_t restart_at = 0;
  /// For restarting: the agent ended within kEndedAtOnce of its start, and
  /// the last line it printed (empty when it printed none).
  bool ended_at_once = false;
  std::string last_line;

  bool operator==(const Status&) const = default;
};

/// True for an address the launcher may hand to the browser: http:// or
/// https:// (any letter case) with a host, and nothing in it that a shell or
/// a terminal would read differently (no control characters, blanks or
/// quotes). Anything else printed after "Open:" is shown, never opened.
bool is_web_address(std::string_view address);

/// What an output line told about the device's standing, for the launcher's
/// supervision; most lines tell nothing.
enum class Heard {
  nothing,
  bound,           // a registration said the device is bound
  claim_code,      // a registration's claim block is whole (its expiry line, the last, has come)
  token_rejected,  // the agent ended because the service no longer knows its token
  silent_ports,    // a heartbeat counted ports not listening: which ones is worth a look
};

class StatusModel {
 public:
  /// `interval`: the agent's heartbeat interval.
  StatusModel(Duration interval, WallTime now);

  // The launcher's events.
  /// A new agent process runs; `claim_run` when it was started to register
  /// again (a fresh claim code or "already bound" follows).
  void agent_started(WallTime now, bool claim_run);
  /// The agent ended (or did not start) for `why` ("exit status 1"); the
  /// launcher starts it again at `restart_at`.
  void agent_ended(WallTime now, std::string why, WallTime restart_at);
  void paused(WallTime now);
  /// What is known of the device's standing from before this run of the
  /// launcher (nothing when unknown).
  void set_claimed(WallTime now, std::optional<bool> claimed);
  /// Why the current claim code came, for the owner (no effect without a code).
  void note_claim(ClaimNote note);
  /// Which node ports the launcher saw not listening, after Heard::silent_ports.
  void ports_seen(WallTime now, unsigned silent_ports);
  /// The node checks' problems that have lasted (CheckRounds::finished()).
  void checks_done(WallTime now, std::vector<Check> lasting);

  /// One line of the agent's output, without its line break: its own log
  /// lines ("hh:mm:ss  message") and its fatal line on standard error.
  /// Lines of other shapes are ignored.
  Heard output_line(WallTime now, std::string_view line);
  /// The agent's output as it arrives, in any pieces: whole lines go to
  /// output_line(), and what they told (other than nothing) is returned in
  /// order. Of a line longer than kLineLimit only the start is read.
  std::vector<Heard> output(WallTime now, std::string_view bytes);
  /// The output ended: an unfinished last line counts as a line.
  Heard output_ended(WallTime now);

  /// Time alone turns a claim code expired and a silent service unreachable:
  /// call at next_change() (calling earlier or later is harmless).
  void tick(WallTime now);

  const Status& status() const { return status_; }

  /// When status() next changes by time alone; nothing when no such change
  /// is ahead.
  std::optional<WallTime> next_change() const;

 private:
  enum class Agent { running, ended, paused };
  void settle(std::int64_t now);
  std::int64_t unreachable_at() const;

  std::int64_t interval_seconds_;
  Agent agent_ = Agent::running;
  std::int64_t run_started_ = 0;
  bool bound_ = false;             // "already bound" in this run
  bool heartbeat_in_run_ = false;  // a heartbeat went through in this run
  bool ran_ = false;               // an agent ran since the last end
  std::string last_line_;          // the run's last output line, as shown
  Status status_;
  /// The claim block being read: it shows only once whole, so that nothing
  /// (a balloon, status.json) is made from a code without its page.
  std::optional<Claim> reading_claim_;
  std::vector<Check> lasting_problems_;
  std::string partial_;    // the output's unfinished last line
  bool overlong_ = false;  // the rest of a line past kLineLimit is skipped
};

/// The longest output line the status reads; the agent's own are far shorter.
inline constexpr std::size_t kLineLimit = 16 * 1024;

}  // namespace tallowmere::launcher

// When the background launcher starts, stops, pauses, backs off and
// registers its agent, kept apart from the platform so that tests drive it
// as tables of events and times. The Windows supervisor feeds it events and
// carries out the actions it returns, in their order.
//
// The service says whether the device is claimed only in a registration's
// answer, and a registration of an unclaimed device issues a new code that
// voids the one the owner may be typing. So the agent is started with
// -claim (one run that registers) only at the launcher's first start when
// the device is not known claimed, when the owner asks, when the code shown
// expires (once), after a console agent ended or agent.json changed under
// it while the device is not known claimed, and after the service rejected
// the agent's token; never on a timer of its own.
//
//   Supervision policy(clock, settings, {device, claimed});
//   for (const Action& a : policy.begin()) execute(a);      // start -claim
//   for (const Action& a : policy.agent_started()) execute(a);
//   ... policy.output(bytes), policy.timer() at policy.next_wake() ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "launcher/backoff.hpp"
#include "launcher/status.hpp"
#include "launcher/status_file.hpp"

namespace tallowmere::launcher {

/// Why the agent is started: for a start that registers, why it registers.
enum class StartReason {
  first,           // the launcher's first start
  restart,         // after an exit and its back-off
  resume,          // a console agent has ended
  check_claim,     // the owner asked whether the PC is claimed now
  new_claim_code,  // the owner asked for a new code
  code_expired,    // the code shown expired while the PC is not claimed
  config_changed,  // another program wrote agent.json: a new identity, or a code voided
  token_rejected,  // the service no longer knows the agent's token
};

struct Action {
  enum class Kind {
    start,       // start the agent: with -claim when `claim`
    stop,        // ask the agent to stop; its exit comes as agent_exited()
    kill,        // it did not stop within the grace: end it and what it started
    wait,        // the agent ended or did not start: it starts again after `pause`
    pause,       // a console agent runs: wait for it to end
    publish,     // show status(): the icon, the claim window, status.json
    remember,    // keep claim_record() for the next runs
    retry_log,   // try again the lines the log could not take yet
    answer,      // the request of `requester` has its outcome in status()
    show_claim,  // open the claim window on the current code
    look_at_ports,  // see which node ports listen, and tell ports_seen()
    finish,      // the launcher ends
  };
  Kind kind;
  bool claim = false;
  StartReason reason = StartReason::restart;
  Duration pause{};
  std::uint64_t requester = 0;
  bool operator==(const Action&) const = default;
};

/// "start -claim (code expired)", "wait 10s", "answer 7": for logs and tests.
std::string describe(const Action& action);

/// A request of the owner, from the tray (kFromTray) or from a command line
/// (a number that names where its answer goes).
struct Request {
  enum class Kind { check_claim, new_claim_code };
  Kind kind;
  std::uint64_t requester;
};
inline constexpr std::uint64_t kFromTray = 0;

struct PolicySettings {
  Duration interval;  // the agent's heartbeat interval
  Duration first_backoff = std::chrono::seconds(10);
  Duration stop_grace = std::chrono::seconds(5);  // from stop to kill
  Duration log_retry = std::chrono::seconds(1);
};

class Supervision {
 public:
  /// `known`: the identity agent.json holds now, and what is recorded of
  /// its claim (recorded_claim()).
  Supervision(const Clock& clock, PolicySettings settings, ClaimRecord known);

  using Actions = std::vector<Action>;

  /// The launcher runs: its first start.
  Actions begin();
  /// The start action was carried out: the agent runs.
  Actions agent_started();
  /// The start action failed for `why`.
  Actions start_failed(const std::string& why);
  /// The agent's output, in any pieces.
  Actions output(std::string_view bytes);
  /// After look_at_ports: the node's ports seen not listening (bit i for
  /// port 31400 + i).
  Actions ports_seen(unsigned silent_ports);
  /// The agent has ended (`exit_text`: "exit status 1"); its output is all in.
  Actions agent_exited(const std::string& exit_text);
  /// A console agent of this user runs (also in answer to a start action).
  Actions console_agent_started();
  Actions console_agent_ended();
  /// agent.json was written or removed by someone; `device` is the UID it
  /// holds now (empty when it is gone).
  Actions config_changed(const std::string& device);
  Actions request(Request request);
  /// The launcher is closed, or the session ends.
  Actions quit();
  /// A write left lines waiting in the log.
  Actions log_behind();
  /// A round of the node checks ended; `lasting`: its problems that have
  /// lasted (CheckRounds::finished()).
  Actions checks_done(std::vector<Check> lasting);
  /// Time has passed: call at next_wake() (earlier or later is harmless).
  Actions timer();

  /// When timer() next has something to do; nothing when only events can
  /// bring something.
  std::optional<SteadyTime> next_wake() const;

  const Status& status() const { return model_.status(); }
  ClaimRecord claim_record() const { return {identity_, model_.status().claimed}; }

 private:
  enum class Phase { idle, starting, running, stopping, backing_off, paused, finished };
  enum class AfterStop { restart, pause, finish };

  Actions start(StartReason reason, Actions actions = {});
  Actions want_registration(StartReason reason, Actions actions = {});
  Actions stop(AfterStop then, Actions actions = {});
  Actions pause(Actions actions);
  void answer_all(Actions& later);
  void heard(Heard what, Actions& later);
  /// A registration when the code shown has expired since the last look.
  Actions replace_expired_code(Actions actions);
  Actions settle(Actions actions, Actions later = {});
  WallTime wall() const { return clock_.wall_now(); }
  SteadyTime now() const { return clock_.now(); }

  const Clock& clock_;
  PolicySettings settings_;
  StatusModel model_;
  Backoff backoff_;
  Phase phase_ = Phase::idle;
  AfterStop after_stop_ = AfterStop::restart;
  bool claim_run_ = false;     // the agent that runs (or starts) was started with -claim
  bool answered_ = false;      // its registration has answered
  bool register_next_ = false;  // the next start registers
  StartReason register_reason_ = StartReason::restart;
  StartReason run_reason_ = StartReason::first;
  bool retried_rejection_ = false;  // the registration after a rejected token came at once
  bool code_from_expiry_ = false;   // the code shown replaced an expired one: its own expiry waits for the owner
  bool code_fresh_ = false;         // at the last look, a code was shown and had not expired
  ClaimNote next_note_ = ClaimNote::none;
  bool show_claim_next_ = false;  // the tray asked to check: show the fresh code
  std::vector<std::uint64_t> waiting_;  // command-line requesters waiting for an answer
  SteadyTime started_at_{};
  SteadyTime resume_at_{};
  SteadyTime kill_at_{};
  bool killed_ = false;
  std::optional<SteadyTime> log_retry_at_;
  std::string identity_;
  std::optional<Status> published_;
  SteadyTime published_at_{};
  ClaimRecord remembered_;
};

/// The agent's arguments: -claim or -claim=false, the test interval, and
/// the machine's server address when agent.json names none (an address in
/// agent.json wins over -server only when no -server is given).
std::vector<std::string> agent_arguments(bool claim, const std::optional<Duration>& interval,
                                         std::string_view stored_server, std::string_view machine_server);

}  // namespace tallowmere::launcher

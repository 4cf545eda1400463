#include "launcher/status.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "agent/log_phrases.hpp"
#include "base/ascii.hpp"
#include "base/strings.hpp"
#include "launcher/node_checks.hpp"
#include "launcher/texts.hpp"

namespace tallowmere::launcher {

namespace {

// Read in both directions, by state_name() and state_from_name(). A new State needs a row here and
// a larger array size; without a row it is written as "unknown", which does not read back.
constexpr std::array<std::pair<State, std::string_view>, 8> kStateNames = {{
    {State::starting, "starting"},
    {State::waiting_for_claim, "waiting_for_claim"},
    {State::bound, "bound"},
    {State::healthy, "healthy"},
    {State::needs_attention, "needs_attention"},
    {State::unreachable, "service_unreachable"},
    {State::restarting, "restarting"},
    {State::paused, "paused"},
}};

namespace phrases = agent::phrases;

// Failures of the agent's talks with the service, and of its token.
constexpr std::string_view kFailures[] = {phrases::kHeartbeatFailedFirst, phrases::kHeartbeatFailed,
                                          phrases::kCommandsFailed, phrases::kTokenUnreadable};
constexpr std::string_view kCommands[] = {phrases::kCommandFailed, phrases::kCommandUnreported,
                                          phrases::kCommandDone, phrases::kCommandRefused,
                                          phrases::kCommandNotOurs};

// The arguments of `message` read against the agent's `format`: each %s, %d
// or %v takes the text up to the format's next fixed text (the last one takes
// the rest). Nothing when a fixed text does not match.
std::optional<std::vector<std::string_view>> arguments(std::string_view format, std::string_view message) {
  std::vector<std::string_view> found;
  const auto fixed_end = [&format] { return std::min(format.find('%'), format.size()); };
  std::size_t fixed = fixed_end();
  if (!message.starts_with(format.substr(0, fixed))) return std::nullopt;
  message.remove_prefix(fixed);
  format.remove_prefix(fixed);
  while (!format.empty()) {
    format.remove_prefix(2);  // the argument's verb
    fixed = fixed_end();
    const std::string_view text = format.substr(0, fixed);
    const std::size_t at = text.empty() ? message.size() : message.find(text);
    if (at == std::string_view::npos) return std::nullopt;
    found.push_back(message.substr(0, at));
    message.remove_prefix(at + text.size());
    format.remove_prefix(fixed);
  }
  if (!message.empty()) return std::nullopt;
  return found;
}

bool starts_as(std::string_view message, std::string_view format) {
  return message.starts_with(phrases::prefix_of(format));
}

// The message of an agent log line "hh:mm:ss  message"; nothing for another shape.
std::optional<std::string_view> log_message(std::string_view line) {
  // A d stands for a digit and the rest for itself, so "12:00:01  heartbeat ok" gives "heartbeat
  // ok". The shape is what counts, not the range of the digits.
  constexpr std::string_view kStamp = "dd:dd:dd  ";
  if (line.size() < kStamp.size()) return std::nullopt;
  for (std::size_t i = 0; i < kStamp.size(); ++i) {
    if (kStamp[i] == 'd' ? !ascii::is_digit(line[i]) : line[i] != kStamp[i]) return std::nullopt;
  }
  return line.substr(kStamp.size());
}

// Whatever the agent escaped stays escaped; a raw control character, which
// the agent never prints, is escaped here.
std::string shown(std::string_view text) { return strings::escape_controls(text); }

template <class T>
bool read_number(std::string_view text, T& out) {
  const auto number = ascii::parse_decimal<T>(text);
  if (number) out = *number;
  return number.has_value();
}

bool read_flag(std::string_view text, bool& out) {
  if (text != "true" && text != "false") return false;
  out = text == "true";
  return true;
}

// "heartbeat ok · node=true docker=false ports=9/10 lag=12"; nothing unless every field reads.
std::optional<Heartbeat> read_heartbeat(std::string_view message) {
  const auto fields = arguments(phrases::kHeartbeatOk, message);
  if (!fields || fields->size() != 5) return std::nullopt;
  Heartbeat beat;
  const auto& f = *fields;
  if (!read_flag(f[0], beat.node) || !read_flag(f[1], beat.docker) || !read_number(f[2], beat.ports_listening) ||
      !read_number(f[3], beat.ports_total) || !read_number(f[4], beat.lag)) {
    return std::nullopt;
  }
  return beat;
}

// The one argument of a line whose format ends with it, as in "Device: %s".
std::string_view rest_after(std::string_view message, std::string_view format) {
  return message.substr(phrases::prefix_of(format).size());
}

// A trouble a heartbeat tells, by the id the warnings' dependency rule knows it by.
struct Warning {
  std::string_view id;
  std::string text;
};

constexpr std::string_view kLagWarning = "lag";

std::vector<Warning> heartbeat_warnings(const Heartbeat& heartbeat) {
  std::vector<Warning> warnings;
  // The node runs in Docker: with Docker down, that is the one thing to fix.
  if (!heartbeat.docker) {
    warnings.push_back({kDockerDownWarning, std::string(text(Text::docker_down))});
  } else if (!heartbeat.node) {
    warnings.push_back({kNodeDownWarning, std::string(text(Text::node_down))});
  }
  if (heartbeat.ports_listening < heartbeat.ports_total) {
    const int missing = heartbeat.ports_total - heartbeat.ports_listening;
    constexpr int kNodePorts = kLastNodePort - kFirstNodePort + 1;
    const unsigned silent = heartbeat.silent_ports & ((1u << kNodePorts) - 1);
    // Seen a moment apart: named only when both tell the same.
    warnings.push_back(
        {kPortsDownWarning,
         heartbeat.ports_total == kNodePorts && std::popcount(silent) == missing
             ? say(Text::ports_named_not_listening, {node_ports_text(silent)})
             : say(Text::ports_not_listening, {std::to_string(missing), std::to_string(heartbeat.ports_total)})});
  }
  if (heartbeat.lag > kLagLimit) {
    warnings.push_back({kLagWarning, say(Text::ledgers_behind, {std::to_string(heartbeat.lag)})});
  }
  return warnings;
}

// The ids of `warnings` and `problems` that the dependency rule leaves shown.
std::vector<std::string> shown_ids(const std::vector<Warning>& warnings, const std::vector<Check>& problems) {
  std::vector<std::string> ids;
  for (const Warning& warning : warnings) ids.emplace_back(warning.id);
  for (const Check& problem : problems) ids.push_back(problem.id);
  return without_dependent(ids);
}

bool among(const std::vector<std::string>& ids, std::string_view id) { return std::ranges::find(ids, id) != ids.end(); }

}  // namespace

std::string_view state_name(State state) {
  for (const auto& [known, name] : kStateNames) {
    if (known == state) return name;
  }
  return "unknown";
}

std::string_view claim_note_name(ClaimNote note) {
  switch (note) {
    case ClaimNote::none:
      return "";
    case ClaimNote::not_taken_yet:
      return "not_taken_yet";
    case ClaimNote::forgotten:
      return "forgotten";
  }
  return "";
}

std::optional<State> state_from_name(std::string_view name) {
  for (const auto& [state, known] : kStateNames) {
    if (known == name) return state;
  }
  return std::nullopt;
}

std::vector<std::string> attention_items(const Heartbeat& heartbeat, const std::vector<Check>& problems) {
  std::vector<Warning> warnings = heartbeat_warnings(heartbeat);
  const std::vector<std::string> shown = shown_ids(warnings, problems);
  std::vector<std::string> items;
  for (Warning& warning : warnings) {
    if (among(shown, warning.id)) items.push_back(std::move(warning.text));
  }
  return items;
}

std::vector<Check> shown_problems(const std::vector<Check>& lasting, const std::optional<Heartbeat>& heartbeat) {
  std::vector<Check> candidates;
  for (const Check& problem : lasting) {
    const bool about_docker_engine = problem.id == kDockerAccessCheck || problem.id == kWslCheck;
    if (!(about_docker_engine && heartbeat && heartbeat->docker)) candidates.push_back(problem);
  }
  const std::vector<std::string> shown_ids_now =
      shown_ids(heartbeat ? heartbeat_warnings(*heartbeat) : std::vector<Warning>{}, candidates);
  std::vector<Check> shown;
  for (Check& problem : candidates) {
    if (among(shown_ids_now, problem.id)) shown.push_back(std::move(problem));
  }
  return shown;
}

bool is_web_address(std::string_view address) {
  std::string_view rest;
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (address.size() > scheme.size() && ascii::iequals(address.substr(0, scheme.size()), scheme)) {
      rest = address.substr(scheme.size());
      break;
    }
  }
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return false;
  constexpr std::string_view kRefused = "\"'<>\\^`{|}";
  return std::ranges::all_of(rest, [kRefused](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Printable ASCII alone passes. UTF-8 bytes are refused too, so a host name outside ASCII has
    // to come in its punycode form.
    return byte > 0x20 && byte < 0x7f && kRefused.find(c) == std::string_view::npos;
  });
}

// The interval is rounded up to whole seconds, 1500 ms to 2 s, and is at least 1: with 0 the
// deadline of unreachable_at() would be the start of the run itself.
StatusModel::StatusModel(Duration interval, WallTime now)
    : interval_seconds_(std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(interval).count())) {
  run_started_ = unix_seconds(now);
  status_.since = run_started_;
}

void StatusModel::agent_started(WallTime now, bool claim_run) {
  agent_ = Agent::running;
  run_started_ = unix_seconds(now);
  ran_ = true;
  last_line_.clear();
  bound_ = false;
  heartbeat_in_run_ = false;
  reading_claim_.reset();
  status_.exit_text.clear();
  status_.restart_at = 0;
  status_.ended_at_once = false;
  status_.last_line.clear();
  // A claim code printed earlier stays valid across a restart that does not
  // register; a run that registers prints the device's new standing.
  if (claim_run) status_.claim.reset();
  settle(run_started_);
}

void StatusModel::agent_ended(WallTime now, std::string why, WallTime restart_at) {
  agent_ = Agent::ended;
  status_.exit_text = shown(why);
  status_.restart_at = unix_seconds(restart_at);
  // Only a run counts: a start that failed has its own reason in `why`.
  status_.ended_at_once = std::exchange(ran_, false) && unix_seconds(now) - run_started_ < kEndedAtOnce.count();
  status_.last_line = status_.ended_at_once ? last_line_ : "";
  settle(unix_seconds(now));
}

// Output lines still update the facts after this, but the state stays paused until agent_started()
// or agent_ended() is called.
void StatusModel::paused(WallTime now) {
  agent_ = Agent::paused;
  settle(unix_seconds(now));
}

void StatusModel::set_claimed(WallTime now, std::optional<bool> claimed) {
  status_.claimed = claimed;
  settle(unix_seconds(now));
}

void StatusModel::note_claim(ClaimNote note) {
  if (status_.claim) status_.claim->note = note;
}

void StatusModel::ports_seen(WallTime now, unsigned silent_ports) {
  if (status_.heartbeat) status_.heartbeat->silent_ports = silent_ports;
  settle(unix_seconds(now));
}

void StatusModel::checks_done(WallTime now, std::vector<Check> lasting) {
  lasting_problems_ = std::move(lasting);
  settle(unix_seconds(now));
}

Heard StatusModel::output_line(WallTime now, std::string_view line) {
  const std::int64_t at = unix_seconds(now);
  Heard heard = Heard::nothing;
  if (!line.empty()) last_line_ = shown(line);
  if (line.starts_with(phrases::kFatalPrefix)) {
    const std::string_view error = line.substr(phrases::kFatalPrefix.size());
    status_.last_error = shown(error);
    status_.last_error_at = at;
    if (error.starts_with(phrases::kTokenRejected)) heard = Heard::token_rejected;
    settle(at);
    return heard;
  }
  const auto message = log_message(line);
  if (!message) return heard;
  const std::string_view m = *message;
  if (const auto registered = arguments(phrases::kRegistered, m)) {
    // A registration: the claim block or "already bound" follows.
    status_.device = shown(registered->front());
    status_.claim.reset();
    reading_claim_.reset();
    bound_ = false;
  } else if (m == phrases::kAlreadyBound) {
    bound_ = true;
    status_.claimed = true;
    status_.claim.reset();
    heard = Heard::bound;
  } else if (starts_as(m, phrases::kClaimCode)) {
    reading_claim_.emplace();
    reading_claim_->code = shown(rest_after(m, phrases::kClaimCode));
  } else if (starts_as(m, phrases::kClaimOpen)) {
    if (reading_claim_) reading_claim_->address = shown(rest_after(m, phrases::kClaimOpen));
  } else if (starts_as(m, phrases::kClaimExpires)) {
    if (reading_claim_) {
      reading_claim_->expires_at = parse_local_date_time(rest_after(m, phrases::kClaimExpires)).value_or(0);
      status_.claim = std::exchange(reading_claim_, std::nullopt);
      status_.claimed = false;
      heard = Heard::claim_code;
    }
  } else if (starts_as(m, phrases::kHeartbeatOk)) {
    if (auto beat = read_heartbeat(m)) {
      beat->at = at;
      status_.heartbeat = *beat;
      heartbeat_in_run_ = true;
      if (beat->ports_listening < beat->ports_total) heard = Heard::silent_ports;
      // The service answered since: an earlier failure is past news.
      status_.last_error.clear();
      status_.last_error_at = 0;
    }
  } else if (starts_as(m, phrases::kBanner)) {
    status_.agent_version = shown(rest_after(m, phrases::kBanner));
  } else if (starts_as(m, phrases::kDevice)) {
    status_.device = shown(rest_after(m, phrases::kDevice));
  } else if (const auto* failure =
                 std::ranges::find_if(kFailures, [m](std::string_view f) { return starts_as(m, f); });
             failure != std::end(kFailures)) {
    status_.last_error = shown(rest_after(m, *failure));
    status_.last_error_at = at;
  } else if (std::ranges::any_of(kCommands, [m](std::string_view c) { return arguments(c, m).has_value(); })) {
    status_.last_command = shown(m);
  }
  settle(at);
  return heard;
}

std::vector<Heard> StatusModel::output(WallTime now, std::string_view bytes) {
  std::vector<Heard> told;
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (!overlong_) {
      const std::size_t room = kLineLimit - partial_.size();
      partial_.append(piece.substr(0, room));
      overlong_ = piece.size() > room;
    }
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
    if (const Heard heard = output_ended(now); heard != Heard::nothing) told.push_back(heard);
  }
  return told;
}

Heard StatusModel::output_ended(WallTime now) {
  std::string line = std::move(partial_);
  partial_.clear();
  overlong_ = false;
  if (line.ends_with('\r')) line.pop_back();
  if (line.empty()) return Heard::nothing;
  return output_line(now, line);
}

void StatusModel::tick(WallTime now) { settle(unix_seconds(now)); }

// With a 60 s interval, a run started at 1000 is due at 1120, and a heartbeat at 1090 moves that
// to 1210. A heartbeat from an earlier run does not count, so a restarted agent gets two full
// intervals.
std::int64_t StatusModel::unreachable_at() const {
  const std::int64_t last = heartbeat_in_run_ ? std::max(run_started_, status_.heartbeat->at) : run_started_;
  return last + 2 * interval_seconds_;
}

std::optional<WallTime> StatusModel::next_change() const {
  // WallTime counts nanoseconds in 64 bits, from 1677 to 2262: a change after
  // that (a far claim expiry) is never reached, and as a WallTime it would
  // wrap round into the past.
  using std::chrono::seconds;
  constexpr std::int64_t kFirst = std::chrono::ceil<seconds>(WallTime::min().time_since_epoch()).count();
  constexpr std::int64_t kLast = std::chrono::floor<seconds>(WallTime::max().time_since_epoch()).count();
  std::optional<std::int64_t> next;
  const auto consider = [&next](std::int64_t at) {
    if (at <= kLast) next = next ? std::min(*next, at) : at;
  };
  if (status_.claim && !status_.claim->expired && status_.claim->expires_at != 0) consider(status_.claim->expires_at);
  if (agent_ == Agent::running && status_.state != State::unreachable) consider(unreachable_at());
  if (!next) return std::nullopt;
  return WallTime(seconds(std::max(*next, kFirst)));
}

void StatusModel::settle(std::int64_t now) {
  if (status_.claim && status_.claim->expires_at != 0 && now >= status_.claim->expires_at) {
    status_.claim->expired = true;
  }
  status_.problems = shown_problems(lasting_problems_, status_.heartbeat);
  status_.attention =
      status_.heartbeat ? attention_items(*status_.heartbeat, status_.problems) : std::vector<std::string>{};
  State state = State::starting;
  if (agent_ == Agent::paused) {
    state = State::paused;
  } else if (agent_ == Agent::ended) {
    state = State::restarting;
  } else if (now >= unreachable_at()) {
    state = State::unreachable;
  } else if (status_.claimed != true && (status_.claim || heartbeat_in_run_)) {
    // Only a registration tells that the PC is claimed: until one has, a
    // running node is still one that waits for its owner.
    state = State::waiting_for_claim;
  } else if (heartbeat_in_run_) {
    // A lasting problem of the checks counts as much as the heartbeat's troubles.
    state = status_.attention.empty() && status_.problems.empty() ? State::healthy : State::needs_attention;
  } else if (bound_) {
    state = State::bound;
  }
  if (state != State::needs_attention) status_.attention.clear();
  if (state != status_.state) {
    status_.state = state;
    // Time alone makes it unreachable: at the deadline, however late we look.
    status_.since = state == State::unreachable ? std::min(now, unreachable_at()) : now;
  }
}

}  // namespace tallowmere::launcher

#include "launcher/status.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii.hpp"
#include "base/strings.hpp"

namespace tallowmere::launcher {

namespace {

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

// The agent's texts, as it prints them.
constexpr std::string_view kRegistered = "Registered device ";
constexpr std::string_view kAlreadyBound = "Device is already bound to a Pi account.";
constexpr std::string_view kClaimCode = "  Claim code: ";
constexpr std::string_view kOpen = "  Open:       ";
constexpr std::string_view kExpires = "  Expires:    ";
constexpr std::string_view kBanner = "Tallowmere Agent ";
constexpr std::string_view kDevice = "Device: ";
constexpr std::string_view kHeartbeatOk = "heartbeat ok · ";
constexpr std::string_view kFatal = "Tallowmere Agent: ";
// Failures of the agent's talks with the service, and of its token.
constexpr std::string_view kFailures[] = {"心跳失败（稍后重试）：", "心跳失败：", "读取命令失败：",
                                          "读取 Agent token 失败："};
constexpr std::string_view kCommands[] = {"命令 #", "拒绝未验签命令 #", "拒绝命令 #"};

// The message of an agent log line "hh:mm:ss  message"; nothing for another shape.
std::optional<std::string_view> log_message(std::string_view line) {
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

// "node=true docker=false ports=9/10 lag=12"; nothing unless every field reads.
std::optional<Heartbeat> read_heartbeat(std::string_view fields) {
  Heartbeat beat;
  int seen = 0;
  while (!fields.empty()) {
    const auto blank = fields.find(' ');
    const std::string_view field = fields.substr(0, blank);
    fields = blank == std::string_view::npos ? std::string_view{} : fields.substr(blank + 1);
    const auto equals = field.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = field.substr(0, equals);
    const std::string_view value = field.substr(equals + 1);
    if (key == "node" || key == "docker") {
      if (value != "true" && value != "false") return std::nullopt;
      (key == "node" ? beat.node : beat.docker) = value == "true";
    } else if (key == "ports") {
      const auto slash = value.find('/');
      if (slash == std::string_view::npos || !read_number(value.substr(0, slash), beat.ports_listening) ||
          !read_number(value.substr(slash + 1), beat.ports_total)) {
        return std::nullopt;
      }
    } else if (key == "lag") {
      if (!read_number(value, beat.lag)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    ++seen;
  }
  if (seen != 4) return std::nullopt;
  return beat;
}

}  // namespace

std::string_view state_name(State state) {
  for (const auto& [known, name] : kStateNames) {
    if (known == state) return name;
  }
  return "unknown";
}

std::optional<State> state_from_name(std::string_view name) {
  for (const auto& [state, known] : kStateNames) {
    if (known == name) return state;
  }
  return std::nullopt;
}

std::vector<std::string> attention_items(const Heartbeat& heartbeat) {
  std::vector<std::string> items;
  // The node runs in Docker: with Docker down, that is the one thing to fix.
  if (!heartbeat.docker) {
    items.emplace_back("Docker is not running");
  } else if (!heartbeat.node) {
    items.emplace_back("the node is not running");
  }
  if (heartbeat.ports_listening < heartbeat.ports_total) {
    items.push_back(std::to_string(heartbeat.ports_total - heartbeat.ports_listening) + " of " +
                    std::to_string(heartbeat.ports_total) + " ports not listening");
  }
  if (heartbeat.lag > kLagLimit) items.push_back("the node is " + std::to_string(heartbeat.lag) + " ledgers behind");
  return items;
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
    return byte > 0x20 && byte < 0x7f && kRefused.find(c) == std::string_view::npos;
  });
}

StatusModel::StatusModel(Duration interval, WallTime now)
    : interval_seconds_(std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(interval).count())) {
  run_started_ = unix_seconds(now);
  status_.since = run_started_;
}

void StatusModel::agent_started(WallTime now, bool claim_run) {
  agent_ = Agent::running;
  run_started_ = unix_seconds(now);
  bound_ = false;
  heartbeat_in_run_ = false;
  status_.exit_text.clear();
  status_.restart_at = 0;
  // A claim code printed earlier stays valid across a restart that does not
  // register; a run that registers prints the device's new standing.
  if (claim_run) status_.claim.reset();
  settle(run_started_);
}

void StatusModel::agent_ended(WallTime now, std::string why, WallTime restart_at) {
  agent_ = Agent::ended;
  status_.exit_text = shown(why);
  status_.restart_at = unix_seconds(restart_at);
  settle(unix_seconds(now));
}

void StatusModel::paused(WallTime now) {
  agent_ = Agent::paused;
  settle(unix_seconds(now));
}

void StatusModel::output_line(WallTime now, std::string_view line) {
  const std::int64_t at = unix_seconds(now);
  if (line.starts_with(kFatal)) {
    status_.last_error = shown(line.substr(kFatal.size()));
    status_.last_error_at = at;
    settle(at);
    return;
  }
  const auto message = log_message(line);
  if (!message) return;
  const std::string_view m = *message;
  if (m.starts_with(kRegistered)) {
    // A registration: the claim block or "already bound" follows.
    const std::string_view rest = m.substr(kRegistered.size());
    status_.device = shown(rest.substr(0, rest.find(" (id=")));
    status_.claim.reset();
    bound_ = false;
  } else if (m == kAlreadyBound) {
    bound_ = true;
    status_.claim.reset();
  } else if (m.starts_with(kClaimCode)) {
    status_.claim.emplace();
    status_.claim->code = shown(m.substr(kClaimCode.size()));
  } else if (m.starts_with(kOpen)) {
    if (status_.claim) status_.claim->address = shown(m.substr(kOpen.size()));
  } else if (m.starts_with(kExpires)) {
    if (status_.claim) status_.claim->expires_at = parse_local_date_time(m.substr(kExpires.size())).value_or(0);
  } else if (m.starts_with(kHeartbeatOk)) {
    if (auto beat = read_heartbeat(m.substr(kHeartbeatOk.size()))) {
      beat->at = at;
      status_.heartbeat = *beat;
      heartbeat_in_run_ = true;
    }
  } else if (m.starts_with(kBanner)) {
    status_.agent_version = shown(m.substr(kBanner.size()));
  } else if (m.starts_with(kDevice)) {
    status_.device = shown(m.substr(kDevice.size()));
  } else if (const auto* failure =
                 std::ranges::find_if(kFailures, [m](std::string_view f) { return m.starts_with(f); });
             failure != std::end(kFailures)) {
    status_.last_error = shown(m.substr(failure->size()));
    status_.last_error_at = at;
  } else if (std::ranges::any_of(kCommands, [m](std::string_view c) { return m.starts_with(c); })) {
    status_.last_command = shown(m);
  }
  settle(at);
}

void StatusModel::output(WallTime now, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (!overlong_) {
      const std::size_t room = kLineLimit - partial_.size();
      partial_.append(piece.substr(0, room));
      overlong_ = piece.size() > room;
    }
    if (end == std::string_view::npos) return;
    bytes.remove_prefix(end + 1);
    output_ended(now);
  }
}

void StatusModel::output_ended(WallTime now) {
  std::string line = std::move(partial_);
  partial_.clear();
  overlong_ = false;
  if (line.ends_with('\r')) line.pop_back();
  if (!line.empty()) output_line(now, line);
}

void StatusModel::tick(WallTime now) { settle(unix_seconds(now)); }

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
  status_.attention = status_.heartbeat ? attention_items(*status_.heartbeat) : std::vector<std::string>{};
  State state = State::starting;
  if (agent_ == Agent::paused) {
    state = State::paused;
  } else if (agent_ == Agent::ended) {
    state = State::restarting;
  } else if (now >= unreachable_at()) {
    state = State::unreachable;
  } else if (status_.claim && (!status_.claim->expired || !heartbeat_in_run_)) {
    // Once the code has expired and the agent has been heard from, the node
    // decides: the owner may well have claimed the PC meanwhile, which the
    // agent has no way to learn.
    state = State::waiting_for_claim;
  } else if (heartbeat_in_run_) {
    state = status_.attention.empty() ? State::healthy : State::needs_attention;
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

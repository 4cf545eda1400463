#include "launcher/status_view.hpp"

#include "base/strings.hpp"

namespace tallowmere::launcher {

namespace {

std::string join(const std::vector<std::string>& items, std::string_view between) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += between;
    out += item;
  }
  return out;
}

std::string ports_text(const Heartbeat& beat) {
  return std::to_string(beat.ports_listening) + "/" + std::to_string(beat.ports_total) + " ports listening";
}

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

// "45 s" / "12 min" / "5 h" / "1096 days": how long until `then`.
std::string time_until(std::int64_t now, std::int64_t then) {
  const std::int64_t left = then - now;
  if (left < 120) return std::to_string(left) + " s";
  if (left < 2 * kHour) return std::to_string(left / 60) + " min";
  if (left < 2 * kDay) return std::to_string(left / kHour) + " h";
  return std::to_string(left / kDay) + " days";
}

// `at` in local time, with its date unless that is the date of `reference`.
std::string local_time_from(std::int64_t at, std::int64_t reference) {
  const auto day = local_calendar(at);
  const auto reference_day = local_calendar(reference);
  const bool same_day = day && reference_day && day->tm_year == reference_day->tm_year &&
                        day->tm_yday == reference_day->tm_yday;
  return same_day ? local_clock_time(at) : local_date_time(at);
}

std::string two_digits(std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

bool claim_is_fresh(const Status& status) { return status.claim && !status.claim->expired; }

std::string claimed_text(const std::optional<bool>& claimed) {
  if (!claimed) return "not known yet";
  return *claimed ? "yes" : "no";
}

}  // namespace

std::string summary(const Status& status) {
  switch (status.state) {
    case State::starting:
      return "Starting the agent";
    case State::waiting_for_claim: {
      if (!claim_is_fresh(status)) return "Waiting to be claimed: choose \"" + std::string(kGetNewCode) + "\"";
      const Claim& claim = *status.claim;
      std::string text = claim.note == ClaimNote::forgotten
                             ? "The service no longer knows this PC: claim it again with code " + claim.code
                             : "Waiting to be claimed: code " + claim.code;
      // The state began about when the code was printed: a code valid into
      // another day shows that day.
      if (claim.expires_at != 0) text += ", valid until " + local_time_from(claim.expires_at, status.since);
      return text;
    }
    case State::bound:
      return "Bound to a Pi account; waiting for the first heartbeat";
    case State::healthy:
      return "Healthy: node online, Docker up, " + ports_text(*status.heartbeat);
    case State::needs_attention:
      return "Node needs attention: " + join(status.attention, "; ");
    case State::unreachable: {
      std::string text = "Service unreachable";
      if (status.heartbeat) text += " since " + local_clock_time(status.heartbeat->at);
      if (!status.last_error.empty()) text += ": " + status.last_error;
      return text;
    }
    case State::restarting: {
      std::string text = "Restarting the agent at " + local_clock_time(status.restart_at) + " (" + status.exit_text;
      if (!status.last_error.empty()) text += ": " + status.last_error;
      return text + ")";
    }
    case State::paused:
      return "Paused while the agent runs in a console window";
  }
  return "Unknown state";
}

std::vector<std::string> details(const Status& status, std::int64_t now) {
  std::vector<std::string> lines;
  lines.push_back("State: " + std::string(state_name(status.state)) + " since " + local_date_time(status.since));
  if (!status.device.empty()) lines.push_back("Device: " + status.device);
  if (!status.agent_version.empty()) lines.push_back("Agent version: " + status.agent_version);
  lines.push_back("Claimed: " + claimed_text(status.claimed));
  if (status.claim) {
    const Claim& claim = *status.claim;
    // An expired code no longer claims anything: it is not offered.
    lines.push_back(claim.expired ? "Claim code: expired" : "Claim code: " + claim.code);
    lines.push_back("Claim page: " + claim.address);
    if (claim.expires_at != 0) {
      lines.push_back("Code expires: " + local_date_time(claim.expires_at) +
                      (claim.expired ? " (expired)" : " (in " + time_until(now, claim.expires_at) + ")"));
    }
  }
  if (status.heartbeat) {
    const Heartbeat& beat = *status.heartbeat;
    lines.push_back("Last heartbeat: " + local_date_time(beat.at) + " (node " + (beat.node ? "online" : "offline") +
                    ", Docker " + (beat.docker ? "up" : "down") + ", " + ports_text(beat) + ", lag " +
                    std::to_string(beat.lag) + ")");
  }
  if (!status.last_error.empty()) {
    lines.push_back("Last error: " + local_date_time(status.last_error_at) + " " + status.last_error);
  }
  if (!status.last_command.empty()) lines.push_back("Last command: " + status.last_command);
  return lines;
}

std::string time_left(std::int64_t expires_at, std::int64_t now) {
  if (expires_at == 0) return "";
  if (now >= expires_at) return "expired";
  const std::int64_t left = expires_at - now;
  if (left >= kDay) return "valid until " + local_date_time(expires_at);
  const std::string seconds = ":" + two_digits(left % 60) + " left";
  if (left >= kHour) return std::to_string(left / kHour) + ":" + two_digits(left / 60 % 60) + seconds;
  return std::to_string(left / 60) + seconds;
}

ClaimPanel claim_panel(const Claim& claim, bool qr_fits, std::int64_t now) {
  const bool web = is_web_address(claim.address);
  ClaimPanel panel{.shows_qr = web && qr_fits, .note = {}, .can_open = web && !claim.expired, .time_line = {}};
  if (!web) {
    panel.note = "This address is not a web page and is not opened from here.";
  } else if (!qr_fits) {
    panel.note = "This address is too long for a QR code: open the page with the button below.";
  }
  panel.time_line = time_left(claim.expires_at, now);
  if (claim.expired && !panel.time_line.empty()) {
    panel.time_line = "This code has expired: choose \"Get a new claim code\" in the icon's menu";
  }
  return panel;
}

IconColour icon_colour(State state) {
  switch (state) {
    case State::starting:
      return IconColour::starting;
    case State::bound:
    case State::healthy:
      return IconColour::ok;
    case State::waiting_for_claim:
    case State::needs_attention:
      return IconColour::attention;
    case State::unreachable:
    case State::restarting:
      return IconColour::error;
    case State::paused:
      return IconColour::paused;
  }
  return IconColour::error;
}

std::string tooltip(const Status& status) {
  const std::string whole = "Tallowmere Agent — " + summary(status);
  const std::string cut = strings::truncate_code_points(whole, kTooltipLimit);
  if (cut.size() == whole.size()) return whole;
  return strings::truncate_code_points(whole, kTooltipLimit - 1) + "…";
}

std::vector<MenuItem> menu_items(const Status& status) {
  std::vector<MenuItem> items;
  items.push_back({MenuCommand::state_line, summary(status), false});
  items.push_back({MenuCommand::separator, "", false});
  if (status.claim) {
    const Claim& claim = *status.claim;
    if (claim.expired) {
      items.push_back({MenuCommand::open_claim_page, "The claim code has expired", false});
    } else {
      items.push_back(
          {MenuCommand::open_claim_page, "Claim this PC (code " + claim.code + ")…", is_web_address(claim.address)});
    }
  }
  items.push_back({MenuCommand::copy_claim_code, "Copy claim code", claim_is_fresh(status)});
  // Asking registers the device, which a console agent holds meanwhile.
  const bool can_register = status.state != State::paused;
  if (status.claimed != true) items.push_back({MenuCommand::check_claim, std::string(kCheckNow), can_register});
  items.push_back({MenuCommand::new_claim_code, std::string(kGetNewCode), can_register});
  items.push_back({MenuCommand::separator, "", false});
  items.push_back({MenuCommand::open_log_folder, "Open log folder", true});
  items.push_back({MenuCommand::save_diagnostics, "Save diagnostics report…", true});
  items.push_back({MenuCommand::separator, "", false});
  items.push_back({MenuCommand::quit, "Quit", true});
  return items;
}

std::optional<Balloon> Notifier::after(const Status& status) {
  // Known unclaimed before, claimed now: the owner's claim went through.
  const bool now_claimed = claimed_ == false && status.claimed == true;
  claimed_ = status.claimed;
  if (now_claimed) {
    return Balloon{.title = "Tallowmere Agent", .text = "This PC is now claimed", .error = false,
                   .opens_claim_page = false};
  }
  if (claim_is_fresh(status) && status.claim->code != announced_code_) {
    announced_code_ = status.claim->code;
    const bool opens = is_web_address(status.claim->address);
    const std::string lead = status.claim->note == ClaimNote::forgotten
                                 ? "The service no longer knows this PC: claim it again with code "
                                 : "Claim this PC: code ";
    return Balloon{.title = "Tallowmere Agent",
                   .text = lead + status.claim->code +
                           (opens ? " — click to open the page" : " — its page address cannot be opened from here"),
                   .error = false,
                   .opens_claim_page = opens};
  }
  const IconColour colour = icon_colour(status.state);
  if (colour == IconColour::error) {
    if (error_announced_) return std::nullopt;
    error_announced_ = true;
    return Balloon{.title = "Tallowmere Agent", .text = summary(status), .error = true, .opens_claim_page = false};
  }
  // Heard from the agent in a good state: the next error is news again.
  if (status.state != State::starting && colour != IconColour::paused) error_announced_ = false;
  return std::nullopt;
}

}  // namespace tallowmere::launcher

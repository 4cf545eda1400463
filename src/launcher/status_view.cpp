#include "launcher/status_view.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/strings.hpp"
#include "launcher/plain_failure.hpp"
#include "launcher/texts.hpp"

namespace tallowmere::launcher {

namespace {

// The separator goes before each item but the first, which is known by out still being empty. That
// relies on items not being empty, as those of attention_items() are not.
std::string join(const std::vector<std::string>& items, std::string_view between) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += between;
    out += item;
  }
  return out;
}

std::string ports_text(const Heartbeat& beat) {
  return say(Text::ports_listening, {std::to_string(beat.ports_listening), std::to_string(beat.ports_total)});
}

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

// "45 s" / "12 min" / "5 h" / "1096 days": how long until `then`.
std::string time_until(std::int64_t now, std::int64_t then) {
  const std::int64_t left = then - now;
  if (left < 120) return say(Text::seconds, {std::to_string(left)});
  if (left < 2 * kHour) return say(Text::minutes, {std::to_string(left / 60)});
  if (left < 2 * kDay) return say(Text::hours, {std::to_string(left / kHour)});
  return say(Text::days, {std::to_string(left / kDay)});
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

// How the agent ended, in the owner's words: the launcher records "exit
// status N"; why a start failed is the system's text and stays as it is.
std::string shown_exit(const std::string& exit_text) {
  constexpr std::string_view kExitStatus = "exit status ";
  if (!exit_text.starts_with(kExitStatus)) return exit_text;
  return say(Text::exit_status, {std::string_view(exit_text).substr(kExitStatus.size())});
}

std::string cut_to(const std::string& whole, std::size_t limit) {
  if (strings::truncate_code_points(whole, limit).size() == whole.size()) return whole;
  return strings::truncate_code_points(whole, limit - 1) + "…";
}

// What went wrong, in one sentence: the failure the agent printed, or that
// it ended at once; nothing when neither is known.
std::optional<std::string> failure_sentence(const Status& status) {
  if (status.ended_at_once) return plain_failure(status.last_error, Text::fail_ended_at_once);
  if (!status.last_error.empty()) return plain_failure(status.last_error);
  return std::nullopt;
}

// Goes by the mark that settle() sets, not by the clock, so it is as current as the last settle().
// A claim with an unknown expiry counts as fresh.
bool claim_is_fresh(const Status& status) { return status.claim && !status.claim->expired; }

std::string_view state_label(State state) {
  switch (state) {
    case State::starting:
      return text(Text::state_starting);
    case State::waiting_for_claim:
      return text(Text::state_waiting_for_claim);
    case State::bound:
      return text(Text::state_bound);
    case State::healthy:
      return text(Text::state_healthy);
    case State::needs_attention:
      return text(Text::state_needs_attention);
    case State::unreachable:
      return text(Text::state_unreachable);
    case State::restarting:
      return text(Text::state_restarting);
    case State::paused:
      return text(Text::state_paused);
  }
  return state_name(state);
}

// How each check's problem shows: its words in the state line, its menu
// entry with the fix, and the settings page a click on it opens.
struct ProblemFace {
  std::string_view check;
  MenuCommand command;
  Text phrase;
  Text menu;
  std::optional<SettingsPage> page;
};

constexpr ProblemFace kProblemFaces[] = {
    {kPortsBoundCheck, MenuCommand::fix_ports_bound, Text::problem_ports_bound, Text::menu_fix_ports_bound,
     std::nullopt},
    {kFirewallCheck, MenuCommand::fix_firewall, Text::problem_firewall, Text::menu_fix_firewall,
     SettingsPage{"control.exe", "/name Microsoft.WindowsFirewall"}},
    {kThirdPartyFirewallCheck, MenuCommand::fix_third_party_firewall, Text::problem_third_party_firewall,
     Text::menu_fix_third_party_firewall, std::nullopt},
    {kSleepCheck, MenuCommand::fix_sleep, Text::problem_sleep, Text::menu_fix_sleep,
     SettingsPage{"ms-settings:powersleep", ""}},
    {kRestartCheck, MenuCommand::fix_restart, Text::problem_restart, Text::menu_fix_restart,
     SettingsPage{"ms-settings:windowsupdate", ""}},
    {kDockerAccessCheck, MenuCommand::fix_docker_access, Text::problem_docker_access, Text::menu_fix_docker_access,
     std::nullopt},
    {kWslCheck, MenuCommand::fix_wsl, Text::problem_wsl, Text::menu_fix_wsl, std::nullopt},
};

const ProblemFace* face_of(std::string_view check) {
  const auto* face = std::ranges::find(kProblemFaces, check, &ProblemFace::check);
  return face == std::end(kProblemFaces) ? nullptr : face;
}

const ProblemFace* face_of(MenuCommand command) {
  const auto* face = std::ranges::find(kProblemFaces, command, &ProblemFace::command);
  return face == std::end(kProblemFaces) ? nullptr : face;
}

std::vector<std::string> problem_phrases(const Status& status) {
  std::vector<std::string> phrases;
  for (const Check& problem : status.problems) phrases.emplace_back(problem_phrase(problem.id));
  return phrases;
}

std::string claimed_text(const std::optional<bool>& claimed) {
  if (!claimed) return std::string(text(Text::not_known_yet));
  return std::string(text(*claimed ? Text::yes : Text::no));
}

}  // namespace

std::string summary(const Status& status) {
  switch (status.state) {
    case State::starting:
      return std::string(text(Text::starting));
    case State::waiting_for_claim: {
      if (!claim_is_fresh(status)) return say(Text::waiting_choose_new_code, {text(Text::menu_new_code)});
      const Claim& claim = *status.claim;
      std::string line =
          say(claim.note == ClaimNote::forgotten ? Text::forgotten_with_code : Text::waiting_with_code, {claim.code});
      // The state began about when the code was printed: a code valid into
      // another day shows that day.
      if (claim.expires_at != 0)
        line += say(Text::valid_until_suffix, {local_time_from(claim.expires_at, status.since)});
      return line;
    }
    case State::bound:
      return std::string(text(Text::bound));
    case State::healthy:
      return say(Text::healthy, {ports_text(*status.heartbeat)});
    case State::needs_attention: {
      std::vector<std::string> troubles = status.attention;
      std::ranges::move(problem_phrases(status), std::back_inserter(troubles));
      return say(Text::attention, {join(troubles, text(Text::list_separator))});
    }
    case State::unreachable: {
      std::string line = status.heartbeat ? say(Text::unreachable_since, {local_clock_time(status.heartbeat->at)})
                                          : std::string(text(Text::unreachable));
      if (!status.last_error.empty()) line += say(Text::error_suffix, {plain_failure(status.last_error)});
      return line;
    }
    case State::restarting: {
      std::string reason = shown_exit(status.exit_text);
      if (const auto failure = failure_sentence(status)) reason = say(Text::reason_with_error, {reason, *failure});
      return say(Text::restarting, {local_clock_time(status.restart_at), reason});
    }
    case State::paused:
      return std::string(text(Text::paused));
  }
  return std::string(state_name(status.state));
}

std::vector<std::string> details(const Status& status, std::int64_t now) {
  std::vector<std::string> lines;
  lines.push_back(say(Text::state_line, {state_label(status.state), local_date_time(status.since)}));
  if (!status.device.empty()) lines.push_back(say(Text::device_line, {status.device}));
  if (!status.agent_version.empty()) lines.push_back(say(Text::agent_version_line, {status.agent_version}));
  lines.push_back(say(Text::claimed_line, {claimed_text(status.claimed)}));
  if (status.claim) {
    const Claim& claim = *status.claim;
    // An expired code no longer claims anything: it is not offered.
    lines.push_back(claim.expired ? std::string(text(Text::claim_code_expired_line))
                                  : say(Text::claim_code_line, {claim.code}));
    lines.push_back(say(Text::claim_page_line, {claim.address}));
    if (claim.expires_at != 0) {
      const std::string at = local_date_time(claim.expires_at);
      lines.push_back(claim.expired ? say(Text::code_expires_expired, {at})
                                    : say(Text::code_expires_in, {at, time_until(now, claim.expires_at)}));
    }
  }
  if (status.heartbeat) {
    const Heartbeat& beat = *status.heartbeat;
    lines.push_back(say(
        Text::heartbeat_line,
        {local_date_time(beat.at), text(beat.node ? Text::node_online : Text::node_offline),
         text(beat.docker ? Text::docker_up : Text::docker_down_word), ports_text(beat), std::to_string(beat.lag)}));
  }
  if (!status.last_error.empty()) {
    // The raw text, as the agent printed it: what support and the log search for.
    lines.push_back(say(Text::last_error_line, {local_date_time(status.last_error_at), status.last_error}));
  }
  if (!status.last_command.empty()) lines.push_back(say(Text::last_command_line, {status.last_command}));
  if (status.ended_at_once) {
    lines.push_back(status.last_line.empty() ? std::string(text(Text::no_output_line))
                                             : say(Text::last_output_line, {status.last_line}));
  }
  for (const std::string& phrase : problem_phrases(status)) lines.push_back(say(Text::problem_line, {phrase}));
  return lines;
}

std::string time_left(std::int64_t expires_at, std::int64_t now) {
  if (expires_at == 0) return "";
  if (now >= expires_at) return std::string(text(Text::expired));
  const std::int64_t left = expires_at - now;
  if (left >= kDay) return say(Text::valid_until, {local_date_time(expires_at)});
  const std::string seconds = ":" + two_digits(left % 60);
  if (left >= kHour)
    return say(Text::time_left, {std::to_string(left / kHour) + ":" + two_digits(left / 60 % 60) + seconds});
  return say(Text::time_left, {std::to_string(left / 60) + seconds});
}

std::string claim_page_address(const Claim& claim) {
  const std::string_view address = claim.address;
  // A path after the host ("http://app" is a host named app).
  const bool has_path = address.find('/', address.find("://") + 3) != std::string_view::npos;
  const bool claim_page = is_web_address(address) && has_path && address.ends_with("/app") &&
                          address.find_first_of("?#") == std::string_view::npos;
  const bool plain_code = !claim.code.empty() && std::ranges::all_of(claim.code, [](char c) {
    return ascii::is_alpha(c) || ascii::is_digit(c) || c == '-';
  });
  if (!claim_page || !plain_code || claim.expired) return claim.address;
  return claim.address + "?code=" + claim.code;
}

ClaimPanel claim_panel(const Claim& claim, bool qr_fits, std::int64_t now) {
  const bool web = is_web_address(claim.address);
  ClaimPanel panel{.shows_qr = web && qr_fits,
                   .note = {},
                   .can_open = web && !claim.expired,
                   .can_copy = !claim.expired,
                   .offers_new_code = claim.expired,
                   .default_button = ClaimButton::new_code,
                   .time_line = {}};
  if (!web) {
    panel.note = text(Text::claim_not_web);
  } else if (!qr_fits) {
    panel.note = text(Text::claim_too_long);
  }
  if (claim.expired) {
    // The way on is a button in the window, not a trip to the menu.
    panel.time_line = text(Text::menu_code_expired);
  } else {
    panel.time_line = time_left(claim.expires_at, now);
    panel.default_button = panel.can_open ? ClaimButton::open_page : ClaimButton::copy_code;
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

std::string tooltip(const Status& status) { return cut_to(say(Text::product_line, {summary(status)}), kTooltipLimit); }

std::string state_line(const Status& status) {
  // A failure's sentence carries what to do, which the summary's start would cut off.
  const bool failing = status.state == State::unreachable || status.state == State::restarting;
  if (const auto failure = failure_sentence(status); failing && failure) return cut_to(*failure, kStateLineLimit);
  return cut_to(summary(status), kStateLineLimit);
}

namespace {

// Each problem with its fix: what the owner should do.
void add_problem_items(std::vector<MenuItem>& items, const Status& status) {
  for (const Check& problem : status.problems) {
    if (const ProblemFace* face = face_of(problem.id)) items.push_back({face->command, std::string(text(face->menu)), true});
  }
  if (!status.problems.empty()) items.push_back({MenuCommand::separator, "", false});
}

}  // namespace

std::optional<SettingsPage> settings_page(MenuCommand command) {
  const ProblemFace* face = face_of(command);
  return face != nullptr ? face->page : std::nullopt;
}

std::optional<std::string_view> problem_check(MenuCommand command) {
  const ProblemFace* face = face_of(command);
  if (face == nullptr) return std::nullopt;
  return face->check;
}

std::string_view problem_phrase(std::string_view id) {
  const ProblemFace* face = face_of(id);
  return face != nullptr ? text(face->phrase) : id;
}

std::vector<MenuItem> menu_items(const Status& status, const std::vector<MenuItem>& update_items) {
  std::vector<MenuItem> items;
  items.push_back({MenuCommand::state_line, state_line(status), false});
  items.push_back({MenuCommand::separator, "", false});
  // While the PC waits for its claim, claiming it comes first, as in the state.
  const bool claim_first = status.state == State::waiting_for_claim;
  if (!claim_first) add_problem_items(items, status);
  if (status.claim) {
    const Claim& claim = *status.claim;
    if (claim.expired) {
      items.push_back({MenuCommand::open_claim_page, std::string(text(Text::menu_code_expired)), false});
    } else {
      items.push_back(
          {MenuCommand::open_claim_page, say(Text::menu_claim_this_pc, {claim.code}), is_web_address(claim.address)});
    }
  }
  items.push_back({MenuCommand::copy_claim_code, std::string(text(Text::menu_copy_code)), claim_is_fresh(status)});
  // Asking registers the device, which a console agent holds meanwhile.
  const bool can_register = status.state != State::paused;
  if (status.claimed != true) {
    items.push_back({MenuCommand::check_claim, std::string(text(Text::menu_check_now)), can_register});
  }
  items.push_back({MenuCommand::new_claim_code, std::string(text(Text::menu_new_code)), can_register});
  items.push_back({MenuCommand::separator, "", false});
  if (claim_first) add_problem_items(items, status);
  if (!update_items.empty()) {
    items.insert(items.end(), update_items.begin(), update_items.end());
    items.push_back({MenuCommand::separator, "", false});
  }
  items.push_back({MenuCommand::open_log_folder, std::string(text(Text::menu_open_log_folder)), true});
  items.push_back({MenuCommand::save_diagnostics, std::string(text(Text::menu_save_diagnostics)), true});
  items.push_back({MenuCommand::separator, "", false});
  items.push_back({MenuCommand::quit, std::string(text(Text::menu_quit)), true});
  return items;
}

std::optional<Balloon> Notifier::after(const Status& status) {
  // A problem that cleared is news again when it comes back.
  std::erase_if(announced_problems_, [&status](const std::string& id) {
    return std::ranges::find(status.problems, id, &Check::id) == status.problems.end();
  });
  // Known unclaimed before, claimed now: the owner's claim went through.
  const bool now_claimed = claimed_ == false && status.claimed == true;
  claimed_ = status.claimed;
  if (now_claimed) {
    return Balloon{.title = "Tallowmere Agent",
                   .text = std::string(text(Text::now_claimed)),
                   .error = false,
                   .opens_claim_page = false};
  }
  if (claim_is_fresh(status) && status.claim->code != announced_code_) {
    announced_code_ = status.claim->code;
    const bool opens = is_web_address(status.claim->address);
    const Text lead = status.claim->note == ClaimNote::forgotten ? Text::balloon_forgotten : Text::balloon_claim;
    return Balloon{.title = "Tallowmere Agent",
                   .text = say(lead, {status.claim->code}) +
                           std::string(text(opens ? Text::balloon_click_to_open : Text::balloon_cannot_open)),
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
  return problems_balloon(status);
}

std::optional<Balloon> Notifier::problems_balloon(const Status& status) {
  // Only a problem that turns the icon: a PC waiting for its claim, or one
  // whose agent or service fails, has that to tell first.
  if (status.state != State::needs_attention) return std::nullopt;
  std::vector<std::string> fresh;
  for (const Check& problem : status.problems) {
    if (std::ranges::find(announced_problems_, problem.id) != announced_problems_.end()) continue;
    announced_problems_.push_back(problem.id);
    fresh.emplace_back(problem_phrase(problem.id));
  }
  if (fresh.empty()) return std::nullopt;
  return Balloon{.title = "Tallowmere Agent",
                 .text = say(Text::balloon_problem, {join(fresh, text(Text::list_separator))}),
                 .error = false,
                 .opens_claim_page = false};
}

}  // namespace tallowmere::launcher

#include "launcher/settings.hpp"

#include <cstdint>
#include <span>

#include "base/ascii.hpp"
#include "base/duration.hpp"
#include "base/strings.hpp"
#include "launcher/texts.hpp"

namespace tallowmere::launcher {

namespace {

struct FlagText {
  std::string_view name;
  bool takes_string;
  Text help;
  bool shows_default = false;  // the log folder's, the only default worth naming
};

// The launcher's flags as its usage lists them, in the order defined below.
constexpr FlagText kFlagTexts[] = {
    {"log-dir", true, Text::flag_log_dir, true},
    {"status", false, Text::flag_status},
    {"json", false, Text::flag_json},
    {"diagnostics", false, Text::flag_diagnostics},
    {"check-claim", false, Text::flag_check_claim},
    {"new-claim-code", false, Text::flag_new_claim_code},
    {"checks", false, Text::flag_checks},
    {"check-update", false, Text::flag_check_update},
    {"update", false, Text::flag_update},
    {"launcher", true, Text::flag_launcher},
    {"no-tray", false, Text::flag_no_tray},
};

// The flag parser's usage layout, in the owner's language (the parser's own
// words are the agent's).
std::string usage(std::string_view program, std::string_view default_log_dir) {
  std::string out = say(Text::flag_usage_heading, {program}) + "\n";
  for (const FlagText& flag : kFlagTexts) {
    out += "  -" + std::string(flag.name) + (flag.takes_string ? " string" : "") + "\n    \t" +
           std::string(text(flag.help));
    if (flag.shows_default) out += say(Text::flag_default, {strings::quote(default_log_dir)});
    out += "\n";
  }
  return out + std::string(text(Text::help_test_variables));
}

// The parser's first line: what was wrong with the command line.
std::string first_line(const std::string& diagnostics) { return diagnostics.substr(0, diagnostics.find('\n')); }

}  // namespace

CommandLine parse_command_line(std::string_view program, const std::vector<std::string>& args,
                               std::string default_log_dir, const sys::EnvironmentLookup& env) {
  CommandLine result;
  Settings& s = result.settings;
  flags::FlagSet set{std::string(program)};
  bool status = false;
  bool diagnostics = false;
  bool check_claim = false;
  bool new_claim_code = false;
  bool checks = false;
  bool check_update = false;
  bool update = false;
  const std::string log_dir_default = default_log_dir;
  set.string("log-dir", s.log_dir, std::move(default_log_dir), std::string(text(Text::flag_log_dir)));
  set.boolean("status", status, false, std::string(text(Text::flag_status)));
  set.boolean("json", s.json, false, std::string(text(Text::flag_json)));
  set.boolean("diagnostics", diagnostics, false, std::string(text(Text::flag_diagnostics)));
  set.boolean("check-claim", check_claim, false, std::string(text(Text::flag_check_claim)));
  set.boolean("new-claim-code", new_claim_code, false, std::string(text(Text::flag_new_claim_code)));
  set.boolean("checks", checks, false, std::string(text(Text::flag_checks)));
  set.boolean("check-update", check_update, false, std::string(text(Text::flag_check_update)));
  set.boolean("update", update, false, std::string(text(Text::flag_update)));
  set.string("launcher", s.launcher, "", std::string(text(Text::flag_launcher)));
  bool no_tray = false;
  set.boolean("no-tray", no_tray, false, std::string(text(Text::flag_no_tray)));
  const std::string help = usage(program, log_dir_default);
  auto failed = [&](const std::string& line) {
    result.outcome = flags::Outcome::failed;
    result.diagnostics = line + "\n" + help;
    return result;
  };

  flags::Parsed parsed = set.parse(args);
  if (parsed.outcome == flags::Outcome::help) {
    result.outcome = parsed.outcome;
    result.diagnostics = std::string(text(Text::help_about)) + "\n" + help;
    return result;
  }
  if (parsed.outcome == flags::Outcome::failed) {
    result.outcome = parsed.outcome;
    result.diagnostics = first_line(parsed.diagnostics) + "\n" + help;
    return result;
  }
  s.tray = !no_tray;
  if (int{status} + int{diagnostics} + int{check_claim} + int{new_claim_code} + int{checks} + int{check_update} +
          int{update} >
      1) {
    return failed(std::string(text(Text::usage_modes_exclusive)));
  }
  if (s.json && !status && !checks) return failed(std::string(text(Text::usage_json_needs_status)));
  if (!s.launcher.empty() && !update) return failed(std::string(text(Text::usage_launcher_needs_update)));
  std::span<const std::string> rest = parsed.rest;
  if (diagnostics && !rest.empty()) {
    s.diagnostics_file = rest.front();
    rest = rest.subspan(1);
    if (strings::is_blank(s.diagnostics_file)) return failed(std::string(text(Text::usage_empty_file_name)));
  }
  if (!rest.empty()) return failed(say(Text::usage_unexpected_argument, {strings::quote(rest.front())}));
  if (strings::is_blank(s.log_dir)) return failed(std::string(text(Text::usage_empty_log_dir)));
  if (status) s.mode = Mode::status;
  if (diagnostics) s.mode = Mode::diagnostics;
  if (check_claim) s.mode = Mode::check_claim;
  if (new_claim_code) s.mode = Mode::new_claim_code;
  if (checks) s.mode = Mode::checks;
  if (check_update) s.mode = Mode::check_update;
  if (update) s.mode = Mode::update;

  if (const auto limit = env(kLogLimitVariable)) {
    const auto bytes = ascii::parse_decimal<std::uint64_t>(*limit);
    if (!bytes || *bytes == 0) {
      return failed(say(Text::usage_invalid_value, {kLogLimitVariable, strings::quote(*limit)}));
    }
    s.rotation.limit = *bytes;
  }
  if (const auto first = env(kBackoffVariable)) {
    const auto wait = parse_duration(*first);
    if (!wait || *wait <= Duration::zero()) {
      return failed(say(Text::usage_invalid_value, {kBackoffVariable, strings::quote(*first)}));
    }
    s.first_backoff = *wait;
  }
  if (const auto every = env(kChecksVariable)) {
    const auto period = parse_duration(*every);
    if (!period || *period <= Duration::zero()) {
      return failed(say(Text::usage_invalid_value, {kChecksVariable, strings::quote(*every)}));
    }
    s.checks_every = *period;
  }
  if (const auto interval = env(kIntervalVariable)) {
    const auto every = parse_duration(*interval);
    if (!every || *every < std::chrono::seconds(15)) {
      return failed(say(Text::usage_invalid_value, {kIntervalVariable, strings::quote(*interval)}));
    }
    s.interval = *every;
  }
  return result;
}

}  // namespace tallowmere::launcher

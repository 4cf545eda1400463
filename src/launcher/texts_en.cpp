// The launcher's texts in English: the language for every owner whose
// Windows display language is not Chinese.
#include "launcher/texts.hpp"

namespace tallowmere::launcher {

std::string_view english_text(Text key) {
  switch (key) {
    case Text::product_line: return "Tallowmere Agent — {1}";
    case Text::starting: return "Starting the agent";
    case Text::waiting_choose_new_code: return "Waiting to be claimed: choose \"{1}\"";
    case Text::waiting_with_code: return "Waiting to be claimed: code {1}";
    case Text::forgotten_with_code: return "The service no longer knows this PC: claim it again with code {1}";
    case Text::valid_until_suffix: return ", valid until {1}";
    case Text::bound: return "Bound to a Pi account; waiting for the first heartbeat";
    case Text::healthy: return "Healthy: node online, Docker up, {1}";
    case Text::attention: return "Node needs attention: {1}";
    case Text::list_separator: return "; ";
    case Text::unreachable: return "Service unreachable";
    case Text::unreachable_since: return "Service unreachable since {1}";
    case Text::restarting: return "Restarting the agent at {1} ({2})";
    case Text::reason_with_error: return "{1}: {2}";
    case Text::error_suffix: return ": {1}";
    case Text::paused: return "Paused while the agent runs in a console window";
    case Text::ports_listening: return "{1}/{2} ports listening";

    case Text::docker_down: return "Docker is not running";
    case Text::node_down: return "the node is not running";
    case Text::ports_not_listening: return "{1} of {2} ports not listening";
    case Text::ledgers_behind: return "the node is {1} ledgers behind";
    case Text::ports_named_not_listening: return "{1} not listening";

    case Text::state_line: return "State: {1} since {2}";
    case Text::state_starting: return "starting";
    case Text::state_waiting_for_claim: return "waiting to be claimed";
    case Text::state_bound: return "bound";
    case Text::state_healthy: return "healthy";
    case Text::state_needs_attention: return "needs attention";
    case Text::state_unreachable: return "service unreachable";
    case Text::state_restarting: return "restarting";
    case Text::state_paused: return "paused";
    case Text::device_line: return "Device: {1}";
    case Text::agent_version_line: return "Agent version: {1}";
    case Text::claimed_line: return "Claimed: {1}";
    case Text::yes: return "yes";
    case Text::no: return "no";
    case Text::not_known_yet: return "not known yet";
    case Text::claim_code_line: return "Claim code: {1}";
    case Text::claim_code_expired_line: return "Claim code: expired";
    case Text::claim_page_line: return "Claim page: {1}";
    case Text::code_expires_expired: return "Code expires: {1} (expired)";
    case Text::code_expires_in: return "Code expires: {1} (in {2})";
    case Text::seconds: return "{1} s";
    case Text::minutes: return "{1} min";
    case Text::hours: return "{1} h";
    case Text::days: return "{1} days";
    case Text::heartbeat_line: return "Last heartbeat: {1} (node {2}, Docker {3}, {4}, lag {5})";
    case Text::node_online: return "online";
    case Text::node_offline: return "offline";
    case Text::docker_up: return "up";
    case Text::docker_down_word: return "down";
    case Text::last_error_line: return "Last error: {1} {2}";
    case Text::last_command_line: return "Last command: {1}";
    case Text::exit_status: return "exit status {1}";
    case Text::last_output_line: return "The agent's last line: {1}";
    case Text::no_output_line:
      return "The agent printed nothing before it ended: reinstall Tallowmere Agent, or save a diagnostics report "
             "for support";

    case Text::expired: return "expired";
    case Text::valid_until: return "valid until {1}";
    case Text::time_left: return "{1} left";

    case Text::claim_window_title: return "Tallowmere Agent — claim this PC";
    case Text::claim_heading: return "Claim this PC with your Pi account";
    case Text::claim_not_taken_yet: return "The code was not taken yet: enter this new code on the page";
    case Text::claim_forgotten: return "The service no longer knows this PC: claim it with this code";
    case Text::claim_scan: return "Scan with your phone, or open the page:";
    case Text::claim_not_web: return "This address is not a web page and is not opened from here.";
    case Text::claim_too_long: return "This address is too long for a QR code: open the page with the button below.";
    case Text::claim_expired_choose: return "This code has expired: choose \"{1}\" in the icon's menu";
    case Text::open_claim_page_button: return "Open the claim page";
    case Text::copy_code_button: return "Copy code";

    case Text::menu_code_expired: return "The claim code has expired";
    case Text::menu_claim_this_pc: return "Claim this PC (code {1})…";
    case Text::menu_copy_code: return "Copy claim code";
    case Text::menu_check_now: return "I have entered the code — check now";
    case Text::menu_new_code: return "Get a new claim code";
    case Text::menu_open_log_folder: return "Open log folder";
    case Text::menu_save_diagnostics: return "Save diagnostics report…";
    case Text::menu_quit: return "Quit";
    case Text::menu_install_update: return "Install update {1}…";
    case Text::menu_check_updates: return "Check for updates";

    case Text::now_claimed: return "This PC is now claimed";
    case Text::balloon_claim: return "Claim this PC: code {1}";
    case Text::balloon_forgotten: return "The service no longer knows this PC: claim it again with code {1}";
    case Text::balloon_click_to_open: return " — click to open the page";
    case Text::balloon_cannot_open: return " — its page address cannot be opened from here";
    case Text::balloon_update_available: return "Version {1} is available: choose \"{2}\" in the menu";
    case Text::balloon_up_to_date: return "Version {1} is the newest";
    case Text::balloon_update_check_failed: return "Could not check for updates: {1}";
    case Text::balloon_update_refused: return "The update offered was refused: {1}";
    case Text::balloon_update_failed: return "Update {1} was not installed: {2}";
    case Text::update_ended_with: return "the update ended with exit status {1} (see agent.log)";

    case Text::quit_question:
      return "Stop the Tallowmere Agent? This PC stops reporting to the service until it runs again.\n\n"
             "To start it again, open \"Tallowmere Agent (background)\" in the Start menu.";
    case Text::diagnostics_not_saved: return "The diagnostics report could not be saved:\n{1}";
    case Text::diagnostics_not_written: return "Tallowmere Agent: the diagnostics report could not be written: {1}";
    case Text::log_not_opened: return "Tallowmere Agent: the log could not be opened: {1}";
    case Text::no_local_app_data: return "Tallowmere Agent: LOCALAPPDATA is not set";

    case Text::no_launcher: return "No Tallowmere Agent launcher runs for this user.";
    case Text::state_file_unreadable: return "The state file cannot be read: {1}";
    case Text::no_state_yet: return "No state has been written yet.";
    case Text::last_state_written: return "Its last state, written {1}:";
    case Text::state_stale: return "The launcher's state is stale: last written {1}.";
    case Text::launcher_not_asked: return "The Tallowmere Agent launcher cannot be asked: {1}";
    case Text::no_answer: return "The launcher gave no answer within {1} s; its state now:";
    case Text::diagnostics_written: return "Diagnostics report written to {1}";

    case Text::help_about:
      return "Runs tallowmere-agent.exe from the same folder in the background (no window;\n"
             "with -claim once when it is not known whether this PC is claimed, when the\n"
             "claim code has expired or when asked to check, otherwise -claim=false).\n"
             "Its output is appended to agent.log in the log folder (rotated at 1 MiB,\n"
             "5 old files kept). When the agent ends it is started again after a wait that\n"
             "doubles from 10s up to 5m and starts over after 1h of running.\n"
             "While the agent runs in a console window, the background agent pauses.\n"
             "A notification-area icon shows the agent's state, its claim code and a menu\n"
             "(left out with --no-tray).\n"
             "\n"
             "  tallowmere-agentw --status [--json]\n"
             "    \tprints the state of the launcher running for this user;\n"
             "    \texit status 0 when it is healthy, 1 otherwise (stale, stopped, not\n"
             "    \tyet healthy, or no launcher runs), 2 on a command-line error\n"
             "  tallowmere-agentw --check-claim\n"
             "    \tasks the launcher running for this user to register once, so as to\n"
             "    \tlearn whether the PC is claimed (as \"I have entered the code — check\n"
             "    \tnow\" does), waits for the answer (at most 60 s) and prints the state;\n"
             "    \texit status 0 when the PC is claimed, 1 when it is not (or nothing\n"
             "    \tis known), 2 on a command-line error, 3 when no launcher runs\n"
             "  tallowmere-agentw --new-claim-code\n"
             "    \tthe same, asking for a new claim code\n"
             "  tallowmere-agentw --diagnostics [FILE]\n"
             "    \twrites a diagnostics report to FILE (default: on the Desktop) and\n"
             "    \tprints its path; exit status 0 once written, 1 when it cannot be\n"
             "    \twritten\n"
             "  tallowmere-agentw --checks [--json]\n"
             "    \tchecks what keeps the node from being reached (ports bound to\n"
             "    \tthis PC only, the firewall, sleep, a pending restart, Docker's\n"
             "    \taccess, WSL) and prints each with its fix; exit status 0 when\n"
             "    \tnone is a problem, 1 otherwise\n"
             "  tallowmere-agentw --check-update\n"
             "    \tasks whether a newer version is offered; exit status 0 when one\n"
             "    \tis, 1 when this is the newest, 3 when the check failed or the\n"
             "    \tsigned release manifest was refused\n"
             "  tallowmere-agentw --update\n"
             "    \tdownloads, checks and installs the newer version (one\n"
             "    \tadministrator prompt); exit status 0 once installed\n";
    case Text::help_test_variables:
      return "Environment variables for tests only:\n"
             "  TALLOWMERE_LAUNCHER_LOG_LIMIT\n"
             "    \tthe rotation size of the log (bytes)\n"
             "  TALLOWMERE_LAUNCHER_BACKOFF\n"
             "    \tthe wait before the first restart (such as 2s)\n"
             "  TALLOWMERE_LAUNCHER_INTERVAL\n"
             "    \tthe agent's heartbeat interval (-interval, at least 15s)\n";
    case Text::flag_log_dir: return "the log folder";
    case Text::flag_status: return "print the running launcher's state and exit";
    case Text::flag_json: return "with --status or --checks: as JSON";
    case Text::flag_diagnostics: return "write a diagnostics report to the FILE that follows (default: on the Desktop)";
    case Text::flag_check_claim: return "ask the running launcher whether the PC is claimed now";
    case Text::flag_new_claim_code: return "ask the running launcher for a new claim code";
    case Text::flag_checks: return "run the node checks, print them and exit";
    case Text::flag_check_update: return "say whether a newer version is offered and exit";
    case Text::flag_update: return "install the newer version that is offered and exit";
    case Text::flag_no_tray: return "no notification-area icon";
    case Text::flag_usage_heading: return "Usage of {1}:";
    case Text::flag_default: return " (default {1})";
    case Text::usage_modes_exclusive:
      return "-status, -diagnostics, -check-claim, -new-claim-code, -checks, -check-update and -update exclude each "
             "other";
    case Text::usage_json_needs_status: return "-json goes with -status or -checks";
    case Text::usage_empty_file_name: return "-diagnostics: the file name must not be empty";
    case Text::usage_unexpected_argument: return "unexpected argument: {1}";
    case Text::usage_empty_log_dir: return "-log-dir must not be empty";
    case Text::usage_invalid_value: return "{1}: invalid value {2}";

    case Text::fail_name_unresolved: return "Cannot find the service's name: is the PC online? A proxy?";
    case Text::fail_unreachable: return "Cannot reach the service: is the PC online? A proxy?";
    case Text::fail_tls: return "No secure connection to the service: check the PC's clock";
    case Text::fail_timeout: return "The service did not answer in time; trying again";
    case Text::fail_token_rejected: return "Register this PC again: choose \"{1}\"";
    case Text::fail_conflict: return "This PC is registered already: unbind it in the Portal";
    case Text::fail_other: return "The agent reported an error: see the details";
    case Text::fail_ended_at_once: return "The agent stopped at once: see the last line of agent.log";

    case Text::count: break;
  }
  return {};
}

}  // namespace tallowmere::launcher

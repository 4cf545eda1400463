// The launcher's texts in English: the language for every owner whose
// Windows display language is not Chinese.
#include "launcher/texts.hpp"

namespace tallowmere::launcher {

// Hands out the raw pattern: the placeholders are filled in by say_in(), so a text with {1}
// fetched through text() shows its braces. The views point at string literals and stay valid for
// the whole run. say_in() copies an argument without scanning it again, so a text that goes inside
// another must be filled in before it is passed. A placeholder for which no argument is given
// stays in the output as it is written.
std::string_view english_text(Text key) {
  switch (key) {
    // The dash here, like the ellipses in the menu, is not ASCII: its bytes in this narrow literal
    // depend on the compiler's source and execution character sets.
    case Text::product_line: return "Tallowmere Agent — {1}";
    case Text::starting: return "Starting the agent";
    // {1} takes the menu entry's own label, so the advice follows the menu's wording: with
    // menu_new_code it reads: Waiting to be claimed: choose "Get a new claim code".
    case Text::waiting_choose_new_code: return "Waiting to be claimed: choose \"{1}\"";
    case Text::waiting_with_code: return "Waiting to be claimed: code {1}";
    case Text::forgotten_with_code: return "The service no longer knows this PC: claim it again with code {1}";
    // Starts with its own comma and space, so it is appended directly to a state: "Waiting to be
    // claimed: code ABCD-1234" becomes "Waiting to be claimed: code ABCD-1234, valid until 14:05".
    case Text::valid_until_suffix: return ", valid until {1}";
    case Text::bound: return "Bound to a Pi account; waiting for the first heartbeat";
    // {1} is a filled-in ports_listening, which brings its own noun: "Healthy: node online, Docker
    // up, 10/10 ports listening".
    case Text::healthy: return "Healthy: node online, Docker up, {1}";
    case Text::attention: return "Node needs attention: {1}";
    // Joins whole phrases, which may hold commas themselves: "31402, 31405 not listening; the PC
    // goes to sleep". Single items within a phrase are joined by list_comma.
    case Text::list_separator: return "; ";
    case Text::unreachable: return "Service unreachable";
    case Text::unreachable_since: return "Service unreachable since {1}";
    // {2} can be built in two steps: exit_status gives "exit status 1", reason_with_error adds the
    // error after a colon, and the result goes between these parentheses.
    case Text::restarting: return "Restarting the agent at {1} ({2})";
    case Text::reason_with_error: return "{1}: {2}";
    case Text::error_suffix: return ": {1}";
    case Text::paused: return "Paused while the agent runs in a console window";
    // say() takes only string views, so counts have to be turned into text first: "8" and "10"
    // give "8/10 ports listening".
    case Text::ports_listening: return "{1}/{2} ports listening";

    // The troubles from here to problem_wsl are put in the middle of a sentence, after "Node needs
    // attention: " for example. That is why they have no full stop and begin in lower case unless
    // a name comes first.
    case Text::docker_down: return "Docker is not running";
    case Text::node_down: return "the node is not running";
    // Counts the ports that are missing, the opposite of ports_listening: with 8 of 10 listening,
    // that one takes 8 and this one takes 2.
    case Text::ports_not_listening: return "{1} of {2} ports not listening";
    case Text::ledgers_behind: return "the node is {1} ledgers behind";
    case Text::ports_named_not_listening: return "{1} not listening";
    // The same seven problems are worded again as menu entries (menu_fix_...) and at length among
    // the node checks, so a change of meaning here has to be carried over to both.
    case Text::problem_ports_bound: return "the node's ports are reachable from this PC only";
    case Text::problem_firewall: return "the firewall does not let the node's ports in";
    case Text::problem_third_party_firewall: return "another firewall may keep the node's ports closed";
    case Text::problem_sleep: return "the PC goes to sleep";
    case Text::problem_restart: return "a restart is pending";
    case Text::problem_docker_access: return "Docker cannot be used by this user";
    case Text::problem_wsl: return "WSL does not work";

    // {1} is one of the short state words below, as in "State: healthy since 14:05"; the longer
    // state texts above are sentences of their own and would not fit here.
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
    // A third answer beside yes and no: before the agent has learnt whether the PC is claimed,
    // "no" would be a false statement.
    case Text::not_known_yet: return "not known yet";
    case Text::claim_code_line: return "Claim code: {1}";
    case Text::claim_code_expired_line: return "Claim code: expired";
    case Text::claim_page_line: return "Claim page: {1}";
    case Text::code_expires_expired: return "Code expires: {1} (expired)";
    // {2} is a duration made with one of the four units below: 5 in minutes gives "Code expires:
    // 14:05 (in 5 min)".
    case Text::code_expires_in: return "Code expires: {1} (in {2})";
    case Text::seconds: return "{1} s";
    case Text::minutes: return "{1} min";
    case Text::hours: return "{1} h";
    case Text::days: return "{1} days";
    // {2} and {3} are bare words after "node" and "Docker", while {4} is a whole ports_listening
    // phrase and so has no label: "Last heartbeat: 14:05 (node online, Docker up, 8/10 ports
    // listening, lag 0)".
    case Text::heartbeat_line: return "Last heartbeat: {1} (node {2}, Docker {3}, {4}, lag {5})";
    case Text::node_online: return "online";
    case Text::node_offline: return "offline";
    case Text::docker_up: return "up";
    // Only the word for heartbeat_line. The docker_down phrase in its place would read "Docker
    // Docker is not running".
    case Text::docker_down_word: return "down";
    case Text::last_error_line: return "Last error: {1} {2}";
    case Text::last_command_line: return "Last command: {1}";
    case Text::exit_status: return "exit status {1}";
    case Text::last_output_line: return "The agent's last line: {1}";
    case Text::no_output_line:
      // Adjacent literals are joined with nothing between them, so the space before the closing
      // quote is what separates "report" from "for".
      return "The agent printed nothing before it ended: reinstall Tallowmere Agent, or save a diagnostics report "
             "for support";
    case Text::problem_line: return "Problem: {1}";

    case Text::expired: return "expired";
    case Text::valid_until: return "valid until {1}";
    // Takes a remaining duration, whereas valid_until takes a moment in time; both may look like
    // "14:05", so mixing them up would not show in the format.
    case Text::time_left: return "{1} left";

    case Text::claim_window_title: return "Tallowmere Agent — claim this PC";
    case Text::claim_heading: return "Claim this PC with your Pi account";
    case Text::claim_not_taken_yet: return "The code was not taken yet: enter this new code on the page";
    case Text::claim_forgotten: return "The service no longer knows this PC: claim it with this code";
    case Text::claim_scan: return "Scan with your phone, or open the page:";
    case Text::claim_not_web: return "This address is not a web page and is not opened from here.";
    // A QR code holds a limited amount of data, so a long address has to be opened another way.
    // "Below" ties the text to the window's layout: the button must stay under it.
    case Text::claim_too_long: return "This address is too long for a QR code: open the page with the button below.";
    case Text::open_claim_page_button: return "Open the claim page";
    case Text::copy_code_button: return "Copy code";
    case Text::code_copied_button: return "Copied";
    // Worded differently from the menu's entry. Texts that tell the owner what to choose in the
    // menu need menu_new_code, not this label.
    case Text::new_code_button: return "Get a new code";

    case Text::menu_code_expired: return "The claim code has expired";
    // The closing ellipsis is the usual Windows sign that an entry leads to a further step; "Copy
    // claim code" acts at once and has none.
    case Text::menu_claim_this_pc: return "Claim this PC (code {1})…";
    case Text::menu_copy_code: return "Copy claim code";
    // help_about quotes this label word for word, broken over two lines, so a new wording has to
    // be made there too.
    case Text::menu_check_now: return "I have entered the code — check now";
    case Text::menu_new_code: return "Get a new claim code";
    case Text::menu_open_log_folder: return "Open log folder";
    case Text::menu_save_diagnostics: return "Save diagnostics report…";
    case Text::menu_quit: return "Quit";
    case Text::menu_fix_ports_bound: return "Ports reachable from this PC only: publish them on all addresses…";
    // The port range is written out in this text, in the next one and in several of the node
    // checks' texts below. Only report_listeners takes it as arguments, so a change of range means
    // searching this table for 31400 and 31409.
    case Text::menu_fix_firewall: return "Firewall closes ports 31400-31409: add an inbound rule";
    case Text::menu_fix_third_party_firewall: return "Another firewall is on: allow ports 31400-31409 in it…";
    case Text::menu_fix_sleep: return "The PC goes to sleep: set sleep to Never";
    case Text::menu_fix_restart: return "A restart is pending: restart when it suits you";
    case Text::menu_fix_docker_access: return "Docker is missing or refuses this user: how to fix…";
    case Text::menu_fix_wsl: return "WSL does not work: how to fix…";
    // Has a placeholder and is also quoted inside balloon_update_available, so it must be filled
    // in with the version before it is passed there.
    case Text::menu_install_update: return "Install update {1}…";
    case Text::menu_check_updates: return "Check for updates";

    case Text::now_claimed: return "This PC is now claimed";
    // One of the two endings below is appended: "Claim this PC: code ABCD-1234 — click to open the
    // page". They begin with a space because nothing is put between the parts.
    case Text::balloon_claim: return "Claim this PC: code {1}";
    case Text::balloon_forgotten: return "The service no longer knows this PC: claim it again with code {1}";
    case Text::balloon_click_to_open: return " — click to open the page";
    case Text::balloon_cannot_open: return " — its page address cannot be opened from here";
    // The problem phrases carry no full stop, since this sentence supplies it: "The node needs
    // attention: the PC goes to sleep; a restart is pending. The icon's menu says what to do."
    case Text::balloon_problem: return "The node needs attention: {1}. The icon's menu says what to do.";
    // {2} is the finished menu label. With version 1.3.0, menu_install_update first becomes
    // "Install update 1.3.0…", and that goes between the quotes; the unfilled pattern would show
    // the owner a literal {1}.
    case Text::balloon_update_available: return "Version {1} is available: choose \"{2}\" in the menu";
    case Text::balloon_up_to_date: return "Version {1} is the newest";
    case Text::balloon_update_check_failed: return "Could not check for updates: {1}";
    case Text::balloon_update_refused: return "The update offered was refused: {1}";
    case Text::balloon_update_failed: return "Update {1} was not installed: {2}";
    // Serves as the reason in balloon_update_failed: "Update 1.3.0 was not installed: the update
    // ended with exit status 3 (see agent.log)".
    case Text::update_ended_with: return "the update ended with exit status {1} (see agent.log)";

    case Text::quit_question:
      // The Start menu entry is quoted as fixed text, so the owner finds it only as long as the
      // shortcut bears exactly this name.
      return "Stop the Tallowmere Agent? This PC stops reporting to the service until it runs again.\n\n"
             "To start it again, open \"Tallowmere Agent (background)\" in the Start menu.";
    case Text::diagnostics_not_saved: return "The diagnostics report could not be saved:\n{1}";
    case Text::diagnostics_not_written: return "Tallowmere Agent: the diagnostics report could not be written: {1}";
    case Text::log_not_opened: return "Tallowmere Agent: the log could not be opened: {1}";
    // Names the program because it stands alone. update_no_local_app_data states the same
    // condition without the prefix, for use after "Update failed: ".
    case Text::no_local_app_data: return "Tallowmere Agent: LOCALAPPDATA is not set";

    case Text::no_launcher: return "No Tallowmere Agent launcher runs for this user.";
    case Text::state_file_unreadable: return "The state file cannot be read: {1}";
    case Text::no_state_yet: return "No state has been written yet.";
    // Ends in a colon because the state is printed after it, as does no_answer below.
    case Text::last_state_written: return "Its last state, written {1}:";
    case Text::state_stale: return "The launcher's state is stale: last written {1}.";
    case Text::launcher_not_asked: return "The Tallowmere Agent launcher cannot be asked: {1}";
    case Text::no_answer: return "The launcher gave no answer within {1} s; its state now:";
    case Text::diagnostics_written: return "Diagnostics report written to {1}";

    case Text::help_about:
      // No placeholders: the sizes, waits and exit statuses are typed in, so changing one in the
      // program means changing it here. As described, the waits run 10s, 20s, 40s, 80s, 160s and
      // then 5m, since the next doubling (320s) passes the limit. Status 3 differs by mode: no
      // launcher runs for --check-claim, a failure or refusal for --check-update and --update.
      // Lines are wrapped by hand, each with its own \n, and the four spaces and a tab before the
      // descriptions follow the layout of Go's flag package.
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
             "    \tadministrator prompt) from a copy of itself in the updates folder;\n"
             "    \texit status 0 once installed, 3 when refused or failed, 4 when the\n"
             "    \tcopy begins the installation, whose outcome it prints then\n";
    case Text::help_test_variables:
      // The variable names and the 15s and 30m limits are plain text here and must match what the
      // launcher reads and enforces.
      return "Environment variables for tests only:\n"
             "  TALLOWMERE_LAUNCHER_LOG_LIMIT\n"
             "    \tthe rotation size of the log (bytes)\n"
             "  TALLOWMERE_LAUNCHER_BACKOFF\n"
             "    \tthe wait before the first restart (such as 2s)\n"
             "  TALLOWMERE_LAUNCHER_INTERVAL\n"
             "    \tthe agent's heartbeat interval (-interval, at least 15s)\n"
             "  TALLOWMERE_LAUNCHER_CHECKS\n"
             "    \thow often the node checks run (such as 10s; default 30m)\n";
    // The flag descriptions have no capital and no full stop, so that flag_default can be
    // appended: "the log folder (default X)".
    case Text::flag_log_dir: return "the log folder";
    case Text::flag_status: return "print the running launcher's state and exit";
    case Text::flag_json: return "with --status or --checks: as JSON";
    case Text::flag_diagnostics: return "write a diagnostics report to the FILE that follows (default: on the Desktop)";
    case Text::flag_check_claim: return "ask the running launcher whether the PC is claimed now";
    case Text::flag_new_claim_code: return "ask the running launcher for a new claim code";
    case Text::flag_checks: return "run the node checks, print them and exit";
    case Text::flag_check_update: return "say whether a newer version is offered and exit";
    case Text::flag_update: return "install the newer version that is offered and exit";
    // The default is spelled out in words because it is not a fixed value that flag_default could
    // print.
    case Text::flag_launcher: return "with --update: the launcher to start again when the installation fails (default: this program)";
    case Text::flag_no_tray: return "no notification-area icon";
    case Text::flag_usage_heading: return "Usage of {1}:";
    case Text::flag_default: return " (default {1})";
    case Text::usage_modes_exclusive:
      // Names the seven modes by hand; a new mode that excludes the others has to be added to this
      // list.
      return "-status, -diagnostics, -check-claim, -new-claim-code, -checks, -check-update and -update exclude each "
             "other";
    case Text::usage_json_needs_status: return "-json goes with -status or -checks";
    case Text::usage_launcher_needs_update: return "-launcher goes with -update";
    case Text::usage_empty_file_name: return "-diagnostics: the file name must not be empty";
    case Text::usage_unexpected_argument: return "unexpected argument: {1}";
    case Text::usage_empty_log_dir: return "-log-dir must not be empty";
    // Names the variable first, so that the owner sees which one to correct:
    // "TALLOWMERE_LAUNCHER_BACKOFF: invalid value abc".
    case Text::usage_invalid_value: return "{1}: invalid value {2}";

    // Kept apart from fail_unreachable: here the name lookup failed, there the name was found but
    // no connection came about.
    case Text::fail_name_unresolved: return "Cannot find the service's name: is the PC online? A proxy?";
    case Text::fail_unreachable: return "Cannot reach the service: is the PC online? A proxy?";
    // Points at the clock because certificates have a period of validity: with a wrong date on the
    // PC, a good certificate looks expired or not yet valid.
    case Text::fail_tls: return "No secure connection to the service: check the PC's clock";
    case Text::fail_timeout: return "The service did not answer in time; trying again";
    // {1} is the label of the menu's entry, as in waiting_choose_new_code, so the owner can find
    // it under the same words.
    case Text::fail_token_rejected: return "Register this PC again: choose \"{1}\"";
    case Text::fail_conflict: return "This PC is registered already: unbind it in the Portal";
    case Text::fail_other: return "The agent reported an error: see the details";
    case Text::fail_ended_at_once: return "The agent stopped at once: see the last line of agent.log";

    case Text::report_title: return "Tallowmere Agent diagnostics report";
    case Text::report_written: return "Written {1} (this PC's local time).";
    case Text::report_masked:
      // This tells the owner what a report does not reveal before it is passed on, so it has to
      // change together with the masking itself.
      return "Public IP addresses, claim codes, the agent token and the profile folder are masked; the sealed token "
             "and the command key are left out.";
    case Text::report_checks: return "Checks";
    case Text::report_versions: return "Versions";
    case Text::report_state: return "State";
    case Text::report_listeners: return "TCP listeners on ports {1}-{2}";
    case Text::report_unread: return "could not be read: {1}";
    case Text::report_log: return "Log: the last {1} lines";
    // A missing file is the normal state before the first registration, so it has a text of its
    // own and is not reported as a read failure.
    case Text::report_config_missing: return "{1}: no such file (the agent has not registered yet)";
    case Text::report_config_unread: return "{1}: does not read: {2}";
    case Text::report_config_heading: return "{1} (the sealed agent token and the command key are left out):";
    // {1} takes report_present or report_none, not the token: the report says that the token is
    // left out.
    case Text::report_sealed_token: return "sealed agent token: {1}";
    case Text::report_command_key: return "command key: {1}";
    case Text::report_present: return "present";
    case Text::report_none: return "none";
    case Text::report_nothing_logged: return "{1}: nothing logged yet";
    // The leading space separates it from the cut line it is appended to.
    case Text::report_line_cut: return " [line cut]";
    case Text::report_not_listening: return "not listening";
    case Text::report_listening: return "listening";
    case Text::report_local_only: return "listening on this PC only — not reachable from other computers";
    // The limits in this text and the next are typed in and must follow the sizes at which the
    // report is really cut.
    case Text::report_output_cut: return "[output cut at 64 KiB]";
    case Text::report_cut: return "[the report is cut here: it reached 1 MiB]";
    case Text::report_not_found: return "not found";

    // {3} is a check's full summary, which is why the summaries below start with a capital
    // although they follow a colon.
    case Text::check_line: return "{1}  {2}: {3}";
    case Text::check_fix: return "    fix: {1}";
    case Text::verdict_ok: return "ok";
    case Text::verdict_problem: return "problem";
    // Neither ok nor a problem: the facts for a verdict could not be had, as when check_unread is
    // the summary.
    case Text::verdict_unknown: return "unknown";
    case Text::list_comma: return ", ";
    // {1} is one of the eight subjects below, which start the sentence and therefore have a
    // capital: "The power plan could not be read: " and then the reason.
    case Text::check_unread: return "{1} could not be read: {2}";
    case Text::unread_listeners: return "The node's listeners";
    case Text::unread_firewall: return "Windows Defender Firewall";
    case Text::unread_security_center: return "Windows Security Center";
    case Text::unread_power_plan: return "The power plan";
    case Text::unread_sleep_timeouts: return "The power plan's sleep timeouts";
    case Text::unread_restart_flags: return "Windows' pending-restart flags";
    case Text::unread_engine_pipe: return "Docker's engine pipe";
    case Text::unread_wsl_state: return "WSL's state";
    case Text::ports_local_only:
      return "Ports {1} listen on this PC only (127.0.0.1 or ::1): other computers cannot reach them";
    case Text::ports_local_only_fix:
      // In Docker's -p option an address before the host port limits the publishing to that
      // address; without one, Docker publishes on all of them.
      return "The node's container publishes its ports to this PC only. In Docker Desktop, remove the node's container and let the Pi Network app create it again, or publish 31400-31409 on all addresses (-p 31400-31409:31400-31409, without 127.0.0.1:).";
    case Text::ports_none_listening: return "None of ports 31400-31409 listens now; none is bound to this PC only";
    case Text::ports_reachable: return "{1} of the node's ports listen, all on addresses other computers reach";
    case Text::profile_domain: return "domain";
    case Text::profile_private: return "private";
    case Text::profile_public: return "public";
    // For a profile number that none of the three names covers, so that the number is still shown.
    case Text::profile_other: return "profile {1}";
    case Text::firewall_no_profile: return "Windows Defender Firewall names no active network profile";
    case Text::firewall_profile_unread: return "The firewall's settings for the active {1} profile could not be read";
    case Text::firewall_blocks_all:
      return "Windows Defender Firewall blocks all incoming connections on the active {1} profile";
    case Text::firewall_blocks_all_fix:
      // The remedy is to turn the setting off and not to add a rule, because while it is on
      // Windows ignores the allow rules too.
      return "Windows Security > Firewall & network protection > the {1} network: turn off \"Blocks all incoming connections\".";
    case Text::firewall_rules_unread: return "Windows Defender Firewall's rules could not be read (none came)";
    // The rule's name comes from the system and may hold anything; as arguments are not scanned
    // again, a rule called "{2}" is shown just so.
    case Text::firewall_block_rule: return "The firewall rule \"{1}\" blocks incoming TCP {2} on the {3} profile";
    case Text::firewall_block_rule_fix:
      // Says that block rules win because the obvious remedy, one more allow rule, would change
      // nothing.
      return "Windows Security > Firewall & network protection > Advanced settings > Inbound Rules: disable or delete the rule \"{1}\" (block rules win over allow rules).";
    case Text::firewall_no_allow: return "No inbound allow rule for TCP {1} on the active {2} profile";
    case Text::firewall_open_ports_fix:
      // FIREWALL=1 is a property given to the installer; the advice holds only while the installer
      // knows it by that name.
      return "Allow incoming TCP ports 31400-31409: Windows Security > Firewall & network protection > Advanced settings > Inbound Rules > New Rule > Port, TCP, 31400-31409, Allow the connection, on the Private and Public profiles (or reinstall Tallowmere Agent with FIREWALL=1, which adds that rule).";
    case Text::firewall_allowed: return "Incoming TCP 31400-31409 is allowed on the active {1} profile";
    case Text::firewall_off: return "Windows Defender Firewall is off on the active {1} profile";
    case Text::third_party_on: return "Another firewall is on ({1}); its rules cannot be read here";
    case Text::third_party_on_fix:
      // {1} is the same product list as in the summary above, so the summary and its fix name the
      // same firewall.
      return "In {1}, allow incoming TCP ports 31400-31409 (or Docker Desktop) on your home network.";
    case Text::third_party_antivirus: return "No other firewall is registered; antivirus on: {1}";
    case Text::third_party_none: return "No other firewall is registered with Windows Security Center";
    // The four timeouts begin with a verb because sleep_problem puts "The PC" before them: "The PC
    // sleeps after 30 min when plugged in: the node stops while it sleeps".
    case Text::sleeps_plugged_in: return "sleeps after {1} when plugged in";
    case Text::sleeps_on_battery: return "sleeps after {1} on battery";
    case Text::hibernates_plugged_in: return "hibernates after {1} when plugged in";
    case Text::hibernates_on_battery: return "hibernates after {1} on battery";
    case Text::sleep_problem: return "The PC {1}: the node stops while it sleeps";
    case Text::sleep_fix:
      // powercfg counts these timeouts in minutes and takes 0 as never; -ac is the plugged-in
      // value and -dc the battery value, and they are set separately.
      return "Set sleep and hibernation to Never: Settings > System > Power (& battery, or & sleep) > Sleep; or in a command prompt: powercfg /change standby-timeout-ac 0 and powercfg /change hibernate-timeout-ac 0 (-dc for battery).";
    case Text::sleep_never: return "The active power plan never puts the PC to sleep or hibernation";
    case Text::restart_none: return "No restart is pending";
    case Text::restart_by_update: return "Windows Update";
    case Text::restart_by_servicing: return "an installed update or feature";
    // {1} is one or both of the two causes above: "A restart is pending (Windows Update): Windows
    // may restart soon".
    case Text::restart_pending: return "A restart is pending ({1}): Windows may restart soon";
    case Text::restart_fix:
      // Programs that start at sign-in do not run while Windows waits at the sign-in screen after
      // a restart, hence the advice on the sign-in option.
      return "Restart the PC when it suits you. So that Docker Desktop, the Pi Network app and this agent start again by themselves after an update restart, turn on Settings > Accounts > Sign-in options > \"Use my sign-in info to automatically finish setting up after an update\".";
    case Text::docker_answers: return "Docker's engine answers for this user";
    case Text::docker_refuses_not_member:
      return "Docker's engine refuses this user, who is not in the docker-users group";
    case Text::docker_users_fix:
      // Signing out is part of the fix: Windows puts group memberships into the access token at
      // sign-in, so a running session does not gain the new group. %USERNAME% is expanded by the
      // command prompt; PowerShell would pass it on literally.
      return "An administrator adds you to the docker-users group (Computer Management > Local Users and Groups > Groups > docker-users > Add, or in an administrator command prompt: net localgroup docker-users \"%USERNAME%\" /add); then sign out of Windows and in again.";
    case Text::docker_refuses: return "Docker's engine refuses this user";
    case Text::docker_refuses_fix:
      // For a user who is refused without the missing group being the known cause; signing in
      // again also renews the session's group memberships.
      return "Quit Docker Desktop and start it again; if that does not help, sign out of Windows and in again.";
    case Text::docker_not_installed: return "Docker Desktop is not installed";
    case Text::docker_not_installed_fix:
      return "Install Docker Desktop from docker.com (with the WSL 2 backend), start it once and accept its terms; the Pi Network app runs the node in it.";
    case Text::docker_not_member: return "This user is not in the docker-users group: Docker's engine will refuse it";
    case Text::docker_not_running:
      // An engine that is not running can neither accept nor refuse, so the text leaves the
      // question of access open.
      return "Docker's engine is not running, so whether it lets this user in could not be tried";
    case Text::docker_not_running_fix: return "Start Docker Desktop.";
    // Concludes from the engine's answer and does not claim that WSL itself was tested, as
    // wsl_works does.
    case Text::wsl_docker_answers: return "Docker's engine answers, so WSL is not in its way";
    case Text::wsl_works: return "WSL works (wsl --status ended with 0)";
    case Text::wsl_missing_no_virtualization:
      // This summary and the next share virtualization_fix: installing or updating WSL would not
      // help while the firmware keeps virtualization off.
      return "WSL is not installed, and virtualization is turned off in the PC's firmware: WSL 2 and Docker Desktop need it";
    case Text::wsl_fails_no_virtualization:
      return "WSL does not start, and virtualization is turned off in the PC's firmware: WSL 2 and Docker Desktop need it";
    case Text::virtualization_fix:
      return "Restart into the PC's firmware settings (UEFI or BIOS; Settings > System > Recovery > Advanced start-up) and turn on virtualization (Intel VT-x, or AMD-V / SVM).";
    case Text::wsl_missing: return "WSL is not installed: Docker Desktop's WSL 2 backend needs it";
    // The restart is needed because wsl --install turns on Windows features that take effect only
    // after one.
    case Text::wsl_missing_fix: return "In an administrator PowerShell: wsl --install, then restart the PC.";
    case Text::wsl_fails: return "WSL does not start (wsl --status: {1})";
    case Text::wsl_fails_fix:
      // wsl --shutdown stops the running WSL 2 virtual machine, so that the next start uses what
      // the update installed.
      return "In an administrator PowerShell: wsl --update, then wsl --shutdown. If it still fails, turn on \"Virtual Machine Platform\" and \"Windows Subsystem for Linux\" in Windows Features and restart.";
    // The unit is in the text, so {2} is a bare number of seconds: "5", not "5 s".
    case Text::reason_no_answer: return "{1} did not answer within {2} s";
    case Text::reason_no_memory: return "no memory for the TCP table";
    // "It" refers to the subject that check_unread puts in front: "Windows Defender Firewall could
    // not be read: it says it is off, …".
    case Text::reason_off_unconfirmed: return "it says it is off, which its settings in the registry do not confirm";
    case Text::reason_products_late: return "Security Center's products did not come in time";
    case Text::reason_key_missing: return "{1} is missing";
    case Text::reason_stays_busy: return "{1} stays busy";
    case Text::reason_wsl_timeout: return "wsl --status did not end within {1} s";

    // The offered version comes first and the running one second, the same order as in
    // manifest_older; swapped, the message would announce a downgrade.
    case Text::update_available: return "Update available: version {1} (running {2})";
    case Text::update_current: return "Up to date: version {1} is the newest";
    // {1} is one of the reasons below, which are in lower case without a full stop for that
    // purpose. say_both() passes the same arguments to both languages, so a reason already made in
    // English would also stand in the Chinese line of agent.log; it has to be made once per
    // language.
    case Text::update_refused: return "Update refused: {1}";
    case Text::update_check_failed: return "Update check failed: {1}";
    case Text::update_failed: return "Update failed: {1}";
    case Text::update_cannot_fetch: return "cannot fetch {1}: {2}";
    case Text::update_http_status: return "{1} answered HTTP {2}";
    case Text::update_turned_off: return "updates are turned off in this build (no release key)";
    case Text::update_url_not_https: return "the update address {1} is not https";
    // Used when the cause is known, and wraps it: "Update refused: the manifest is not signed: "
    // and then the cause. manifest_not_signed is the short form without one.
    case Text::update_not_signed_because: return "the manifest is not signed: {1}";
    case Text::manifest_too_large: return "the manifest is larger than 64 KiB";
    case Text::release_key_invalid: return "this build's release key is not valid";
    case Text::manifest_not_signed: return "the manifest is not signed";
    case Text::manifest_bad_signature: return "the manifest's signature is not valid";
    case Text::manifest_unreadable: return "the manifest cannot be read";
    // Lists the required fields by hand; a field that becomes required has to be added.
    case Text::manifest_incomplete: return "the manifest lacks version, platform or msi url, sha256 and size";
    case Text::manifest_platform: return "the manifest is for {1}, not {2}";
    case Text::manifest_version: return "the manifest's version {1} is not X.Y.Z";
    // A SHA-256 is 32 bytes, and two hex digits per byte make 64.
    case Text::manifest_sha256: return "the manifest's sha256 is not 64 hex digits";
    // {1} is in bytes while the limit is given in MiB: 64 MiB is 67,108,864 bytes.
    case Text::manifest_msi_size: return "the MSI's size {1} is not between 1 byte and 64 MiB";
    case Text::manifest_msi_not_https: return "the MSI's address is not https";
    // A correct signature does not show that a manifest is recent, so an older version needs a
    // refusal of its own. An equal version is not older and belongs to update_current.
    case Text::manifest_older: return "the manifest offers {1}, older than the running {2}";
    case Text::download_size: return "the download has {1} bytes, the manifest names {2}";
    case Text::download_hash: return "the download's SHA-256 is not the manifest's";
    case Text::msi_download_failed: return "cannot download the MSI: {1}";
    case Text::msi_save_failed: return "cannot save the MSI: {1}";
    // WinVerifyTrust returns 0 for a valid signature, so {1} is a status other than 0.
    case Text::msi_signature_invalid: return "the MSI's Authenticode signature is not valid (WinVerifyTrust {1})";
    // Apart from the text above because a valid signature shows only that the file is unchanged
    // since someone signed it, not who that was.
    case Text::msi_other_signer: return "the MSI is signed by {1}, not by {2}";
    case Text::update_no_local_app_data: return "LOCALAPPDATA is not set";
    case Text::update_cannot_make: return "cannot make {1}: {2}";
    case Text::update_launcher_did_not_end: return "the running launcher did not end";
    case Text::update_copy_failed: return "cannot start a copy of the launcher in {1}: {2}";
    // Windows does not let a running program's file be overwritten, so the installation runs from
    // the copy at {1}, and this process ends before the outcome is known.
    case Text::update_handed_over: return "Installing from {1}: its outcome follows, and is written to agent.log";
    case Text::installed: return "Installed version {1}";
    // Still a success: Windows Installer has a separate code, 3010, for an installation that is
    // complete but for a restart.
    case Text::installed_restart: return "Installed version {1}; a restart of Windows completes it";
    case Text::install_cancelled: return "The installation of {1} was cancelled (code {2})";
    // The code is typed in, not passed, because 1618 is the one Windows Installer code that means
    // another installation is running.
    case Text::install_busy: return "Another installation is in progress; try again later (code 1618)";
    case Text::install_failed: return "The installation of {1} failed (msiexec code {2})";

    // Not a text, but listed so that the switch covers the whole enum without a default, which
    // would silence the compiler's warning about a key left out.
    case Text::count: break;
  }
  // Reached for Text::count or a number cast to Text that names no key. say_in() then loops over
  // nothing and returns an empty string.
  return {};
}

}  // namespace tallowmere::launcher

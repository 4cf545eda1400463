// The texts the launcher shows or prints to the owner, one table per
// language (texts_en.cpp, texts_zh.cpp), looked up by key. The launcher's own
// lines in agent.log are not here: they stay in the agent's language.
//
//   set_language(language_for_ui(0x0804));
//   say(Text::claim_code_line, {"ABCD-1234"})  // "绑定码：ABCD-1234"
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tallowmere::launcher {

enum class Language { english, chinese };

/// The language for a Windows UI language ID (LANGID): Simplified Chinese for
/// any Chinese variant, English for everything else.
Language language_for_ui(std::uint16_t ui_language);

/// The language of every text; English until set. Set it once, before any
/// thread reads texts.
void set_language(Language language);
Language current_language();

enum class Text {
  // The state line and the tooltip.
  product_line,  // {1}: a summary
  starting,
  waiting_choose_new_code,  // {1}: the menu's "get a new claim code"
  waiting_with_code,        // {1}: code
  forgotten_with_code,      // {1}: code
  valid_until_suffix,       // {1}: a time
  bound,
  healthy,    // {1}: ports_listening
  attention,  // {1}: the troubles, joined by list_separator
  list_separator,
  unreachable,
  unreachable_since,  // {1}: a time
  restarting,         // {1}: a time, {2}: how it ended
  reason_with_error,  // {1}: how it ended, {2}: the error
  error_suffix,       // {1}: the error, after a state
  paused,
  ports_listening,  // {1} of {2}

  // The node's troubles.
  docker_down,
  node_down,
  ports_not_listening,  // {1} of {2}
  ledgers_behind,       // {1}
  ports_named_not_listening,  // {1}: the ports, "31402, 31405"
  // The node checks' problems, as the state line names them.
  problem_ports_bound,
  problem_firewall,
  problem_third_party_firewall,
  problem_sleep,
  problem_restart,
  problem_docker_access,
  problem_wsl,

  // The details.
  state_line,  // {1}: the state, {2}: since
  state_starting,
  state_waiting_for_claim,
  state_bound,
  state_healthy,
  state_needs_attention,
  state_unreachable,
  state_restarting,
  state_paused,
  device_line,
  agent_version_line,
  claimed_line,  // {1}: yes / no / not known
  yes,
  no,
  not_known_yet,
  claim_code_line,
  claim_code_expired_line,
  claim_page_line,
  code_expires_expired,  // {1}: a time
  code_expires_in,       // {1}: a time, {2}: how long
  seconds,               // {1}
  minutes,
  hours,
  days,
  heartbeat_line,  // {1} time, {2} node, {3} Docker, {4} ports, {5} lag
  node_online,
  node_offline,
  docker_up,
  docker_down_word,
  last_error_line,  // {1} time, {2} the raw error
  last_command_line,
  exit_status,  // {1}: the number
  last_output_line,  // {1}: the agent's last line, when it ended at once
  no_output_line,    // it ended at once and printed nothing
  problem_line,  // {1}: a problem's menu entry

  // How long a claim code has left.
  expired,
  valid_until,  // {1}: a time
  time_left,    // {1}: "14:05"

  // The claim window.
  claim_window_title,
  claim_heading,
  claim_not_taken_yet,
  claim_forgotten,
  claim_scan,
  claim_not_web,
  claim_too_long,
  open_claim_page_button,
  copy_code_button,
  code_copied_button,  // the copy button's label for a moment after a copy
  new_code_button,

  // The menu.
  menu_code_expired,
  menu_claim_this_pc,  // {1}: code
  menu_copy_code,
  menu_check_now,
  menu_new_code,
  menu_open_log_folder,
  menu_save_diagnostics,
  menu_quit,
  // A problem of the node checks and its fix, one entry each.
  menu_fix_ports_bound,
  menu_fix_firewall,
  menu_fix_third_party_firewall,
  menu_fix_sleep,
  menu_fix_restart,
  menu_fix_docker_access,
  menu_fix_wsl,
  menu_install_update,  // {1}: version
  menu_check_updates,

  // Notifications.
  now_claimed,
  balloon_claim,          // {1}: code
  balloon_forgotten,      // {1}: code
  balloon_click_to_open,  // after a code
  balloon_cannot_open,    // after a code
  balloon_problem,        // {1}: the problems, joined by list_separator
  balloon_update_available,     // {1}: version, {2}: the menu's entry that installs it
  balloon_up_to_date,           // {1}: version
  balloon_update_check_failed,  // {1}: why
  balloon_update_refused,       // {1}: why
  balloon_update_failed,        // {1}: version, {2}: why
  update_ended_with,            // {1}: the exit status of --update, which said no more

  // Message boxes.
  quit_question,
  diagnostics_not_saved,  // {1}: why
  diagnostics_not_written,
  log_not_opened,  // {1}: why
  no_local_app_data,

  // --status and the requests to the running launcher.
  no_launcher,
  state_file_unreadable,  // {1}: why
  no_state_yet,
  last_state_written,   // {1}: a time
  state_stale,          // {1}: a time
  launcher_not_asked,   // {1}: why
  no_answer,            // {1}: seconds
  diagnostics_written,  // {1}: path

  // --help.
  help_about,
  help_test_variables,
  flag_log_dir,
  flag_status,
  flag_json,
  flag_diagnostics,
  flag_check_claim,
  flag_new_claim_code,
  flag_checks,
  flag_check_update,
  flag_update,
  flag_launcher,
  flag_no_tray,
  flag_usage_heading,  // {1}: the program
  flag_default,        // {1}: the default value
  usage_modes_exclusive,
  usage_json_needs_status,
  usage_launcher_needs_update,
  usage_empty_file_name,
  usage_unexpected_argument,  // {1}: the argument
  usage_empty_log_dir,
  usage_invalid_value,  // {1}: the variable, {2}: its value

  // Failures in plain words (plain_failure()).
  fail_name_unresolved,
  fail_unreachable,
  fail_tls,
  fail_timeout,
  fail_token_rejected,  // {1}: the menu's "get a new claim code"
  fail_conflict,
  fail_other,
  fail_ended_at_once,

  // The diagnostics report.
  report_title,
  report_written,  // {1}: a time
  report_masked,
  report_checks,
  report_versions,
  report_state,
  report_listeners,        // {1}, {2}: the first and last port
  report_unread,           // {1}: why
  report_log,              // {1}: how many lines
  report_config_missing,   // {1}: the path
  report_config_unread,    // {1}: the path, {2}: why
  report_config_heading,   // {1}: the path
  report_sealed_token,     // {1}: present / none
  report_command_key,      // {1}: present / none
  report_present,
  report_none,
  report_nothing_logged,   // {1}: the path
  report_line_cut,
  report_not_listening,
  report_listening,
  report_local_only,
  report_output_cut,
  report_cut,
  report_not_found,

  // The node checks.
  check_line,  // {1}: the verdict, {2}: the id, {3}: the summary
  check_fix,  // {1}: the fix, below its check
  verdict_ok,
  verdict_problem,
  verdict_unknown,
  list_comma,
  check_unread,  // {1}: what, {2}: why
  unread_listeners,
  unread_firewall,
  unread_security_center,
  unread_power_plan,
  unread_sleep_timeouts,
  unread_restart_flags,
  unread_engine_pipe,
  unread_wsl_state,
  ports_local_only,  // {1}: the ports
  ports_local_only_fix,
  ports_none_listening,
  ports_reachable,  // {1}: how many
  profile_domain,
  profile_private,
  profile_public,
  profile_other,  // {1}: its number
  firewall_no_profile,
  firewall_profile_unread,  // {1}: a profile
  firewall_blocks_all,  // {1}: a profile
  firewall_blocks_all_fix,  // {1}: a profile
  firewall_rules_unread,
  firewall_block_rule,  // {1}: the rule, {2}: the ports, {3}: a profile
  firewall_block_rule_fix,  // {1}: the rule
  firewall_no_allow,  // {1}: the ports, {2}: a profile
  firewall_open_ports_fix,
  firewall_allowed,  // {1}: the profiles
  firewall_off,  // {1}: the profiles
  third_party_on,  // {1}: the products
  third_party_on_fix,  // {1}: the products
  third_party_antivirus,  // {1}: the products
  third_party_none,
  sleeps_plugged_in,  // {1}: how long
  sleeps_on_battery,  // {1}: how long
  hibernates_plugged_in,  // {1}: how long
  hibernates_on_battery,  // {1}: how long
  sleep_problem,  // {1}: the timeouts
  sleep_fix,
  sleep_never,
  restart_none,
  restart_by_update,
  restart_by_servicing,
  restart_pending,  // {1}: who waits for it
  restart_fix,
  docker_answers,
  docker_refuses_not_member,
  docker_users_fix,
  docker_refuses,
  docker_refuses_fix,
  docker_not_installed,
  docker_not_installed_fix,
  docker_not_member,
  docker_not_running,
  docker_not_running_fix,
  wsl_docker_answers,
  wsl_works,
  wsl_missing_no_virtualization,
  wsl_fails_no_virtualization,
  virtualization_fix,
  wsl_missing,
  wsl_missing_fix,
  wsl_fails,  // {1}: how it ended
  wsl_fails_fix,
  // Why a fact could not be read, where the system gives no text of its own.
  reason_no_answer,  // {1}: what, {2}: seconds
  reason_no_memory,
  reason_off_unconfirmed,
  reason_products_late,
  reason_key_missing,  // {1}: a registry key
  reason_stays_busy,  // {1}: a pipe
  reason_wsl_timeout,  // {1}: seconds

  // Updates: --check-update, --update, and their lines in agent.log (in Chinese).
  update_available,  // {1}: offered, {2}: running
  update_current,  // {1}: running
  update_refused,  // {1}: why
  update_check_failed,  // {1}: why
  update_failed,  // {1}: why
  update_cannot_fetch,  // {1}: address, {2}: the raw error
  update_http_status,  // {1}: address, {2}: status
  update_turned_off,
  update_url_not_https,  // {1}: address
  update_not_signed_because,  // {1}: why
  manifest_too_large,
  release_key_invalid,
  manifest_not_signed,
  manifest_bad_signature,
  manifest_unreadable,
  manifest_incomplete,
  manifest_platform,  // {1}: its platform, {2}: ours
  manifest_version,  // {1}: the version, quoted
  manifest_sha256,
  manifest_msi_size,  // {1}: bytes
  manifest_msi_not_https,
  manifest_older,  // {1}: offered, {2}: running
  download_size,  // {1}: got, {2}: named
  download_hash,
  msi_download_failed,  // {1}: the raw error
  msi_save_failed,  // {1}: the raw error
  msi_signature_invalid,  // {1}: the status
  msi_other_signer,  // {1}: its signer or -, {2}: ours
  update_no_local_app_data,
  update_cannot_make,  // {1}: the folder, {2}: the raw error
  update_launcher_did_not_end,
  update_copy_failed,  // {1}: the updates folder, {2}: the raw error
  update_handed_over,  // {1}: the copy
  installed,  // {1}: version
  installed_restart,  // {1}: version
  install_cancelled,  // {1}: version, {2}: code
  install_busy,
  install_failed,  // {1}: version, {2}: code

  count,
};

/// The text of `key` in `language`.
std::string_view text_in(Language language, Text key);
/// The text of `key` in the current language.
std::string_view text(Text key);
/// text(key) with {1}, {2}, … replaced by `args` in order.
std::string say(Text key, std::initializer_list<std::string_view> args = {});
/// The same in `language`: Chinese for a text that is also a line of
/// agent.log, which stays in the agent's language.
std::string say_in(Language language, Text key, std::initializer_list<std::string_view> args = {});

/// A text for the owner and, the same in Chinese, for agent.log.
struct OwnerAndLog {
  std::string owner;
  std::string log;
};
OwnerAndLog say_both(Text key, std::initializer_list<std::string_view> args = {});

/// The tables, one per language (a switch over every key, so that the
/// compiler names a key left out). Text::count has no text.
std::string_view english_text(Text key);
std::string_view chinese_text(Text key);

}  // namespace tallowmere::launcher

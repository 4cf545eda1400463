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
  claim_expired_choose,  // {1}: the menu's "get a new claim code"
  open_claim_page_button,
  copy_code_button,

  // The menu.
  menu_code_expired,
  menu_claim_this_pc,  // {1}: code
  menu_copy_code,
  menu_check_now,
  menu_new_code,
  menu_open_log_folder,
  menu_save_diagnostics,
  menu_quit,
  menu_install_update,  // {1}: version
  menu_check_updates,

  // Notifications.
  now_claimed,
  balloon_claim,          // {1}: code
  balloon_forgotten,      // {1}: code
  balloon_click_to_open,  // after a code
  balloon_cannot_open,    // after a code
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
  flag_no_tray,
  flag_usage_heading,  // {1}: the program
  flag_default,        // {1}: the default value
  usage_modes_exclusive,
  usage_json_needs_status,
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

  count,
};

/// The text of `key` in `language`.
std::string_view text_in(Language language, Text key);
/// The text of `key` in the current language.
std::string_view text(Text key);
/// text(key) with {1}, {2}, … replaced by `args` in order.
std::string say(Text key, std::initializer_list<std::string_view> args = {});

/// The tables, one per language (a switch over every key, so that the
/// compiler names a key left out). Text::count has no text.
std::string_view english_text(Text key);
std::string_view chinese_text(Text key);

}  // namespace tallowmere::launcher

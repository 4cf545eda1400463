// What the icon does with updates: the balloon for a newer version (once a
// day, not at every check), the menu's "Install update X.Y.Z…" and "Check
// for updates", the answer to a check the owner asked for, and an
// installation that failed or was declined kept out of the menu until the
// next day's check or a request. Portable, so that tests drive it as a table.
//
//   TrayUpdates updates;
//   if (auto balloon = updates.checked(check, CheckCause::daily, now)) show(*balloon);
//   items = updates.menu_items();
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "launcher/status_view.hpp"
#include "launcher/update_manifest.hpp"

namespace tallowmere::launcher {

/// Why a check ran.
enum class CheckCause {
  first,      // minutes after the launcher started
  daily,      // the schedule's daily check
  requested,  // the owner chose "Check for updates"
};

/// Once a day per version: the daily checks come 24 to 25 hours apart, so
/// each of them may remind, but nothing in between does.
inline constexpr std::int64_t kUpdateBalloonEvery = 23 * 3600;

class TrayUpdates {
 public:
  /// A check began: its menu entry waits for it.
  void check_started() { checking_ = true; }
  /// A check ended at `now` (unix seconds) with `check`; the balloon to
  /// show, if any. A requested check always answers; a scheduled one only
  /// announces a newer version, once a day. A version whose installation
  /// failed comes back with a daily check or a request, not with the first
  /// check of a launcher started again after it.
  std::optional<Balloon> checked(const UpdateCheck& check, CheckCause cause, std::int64_t now);

  /// The version the menu offers to install.
  const std::optional<std::string>& offered() const { return offered_; }
  /// The installation of the offered version began.
  void install_started() { installing_ = true; }
  /// The installation of `version` failed or was declined (`why`, in the
  /// owner's words): the balloon that says so. The version leaves the menu
  /// until a daily check or a request offers it again.
  Balloon install_failed(std::string_view version, std::string_view why);

  /// The menu's entries for updates, top to bottom.
  std::vector<MenuItem> menu_items() const;

 private:
  std::optional<std::string> offered_;
  std::string declined_;
  std::string announced_;
  std::int64_t announced_at_ = 0;
  bool checking_ = false;
  bool installing_ = false;
};

/// What `--update` leaves behind when it did not install: read by the
/// launcher (the one that asked for it, or the one started again after it)
/// to show the failure and to keep the version out of its menu.
struct UpdateFailure {
  std::string version;
  std::int64_t at = 0;    // unix seconds
  std::string reason;     // for the owner, in English
  std::string reason_zh;  // the same in Chinese
  bool operator==(const UpdateFailure&) const = default;
};
/// The file's text: four lines (line breaks within a reason become spaces).
std::string update_failure_text(const UpdateFailure& failure);
/// Nothing for a text that is not four such lines.
std::optional<UpdateFailure> parse_update_failure(std::string_view text);
/// The reason in the current language.
std::string_view failure_reason(const UpdateFailure& failure);

/// A failure recorded longer ago than this is old news: not shown.
inline constexpr std::int64_t kUpdateFailureFresh = 3600;

/// Where --update keeps its downloads and its failure file:
/// %LOCALAPPDATA%\Tallowmere\updates; nothing without LOCALAPPDATA.
std::optional<std::string> updates_folder();
/// The failure file in `folder`.
std::string update_failure_file(const std::string& folder);

/// --update installs from a copy of the launcher in the updates folder: a
/// program of the installation folder that runs while msiexec replaces it
/// is replaced only at the next restart of Windows. The copy's file name,
/// one per process that made it.
std::string update_copy_name(unsigned long process_id);
/// A name update_copy_name() gives (for the clean-up of the updates folder).
bool is_update_copy(std::string_view file_name);
/// Whether the launcher `program` (its full path) hands --update to a copy:
/// unless it runs from `updates_folder` already, as a copy does.
bool needs_update_copy(std::string_view program, std::string_view updates_folder);
/// The launcher that --update starts again after a failed installation: the
/// one --launcher names (the installed one, for a copy), else `program`.
std::string launcher_to_restart(std::string_view launcher_flag, std::string_view program);
/// The exit status of an --update that handed the installation to its copy
/// when that began: the copy's outcome follows in its own line.
inline constexpr int kExitUpdateHandedOver = 4;

/// A check for updates as the tray runs it: its outcome, and the launcher's
/// log line for it.
struct CheckedUpdate {
  UpdateCheck check;
  std::string log_line;
};
/// Runs one check (blocking, until it ends or `ctx` is cancelled); empty
/// in a build without updates.
using UpdateChecker = std::function<CheckedUpdate(const Context& ctx)>;

}  // namespace tallowmere::launcher

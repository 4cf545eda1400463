// How a Status shows to the owner: the words, the icon's colour, the
// tooltip, the menu and the notifications. Portable, so that every face
// (icon, --status, diagnostics) says the same, and tests can read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/status.hpp"

namespace tallowmere::launcher {

/// One sentence in the owner's language: "Healthy: node online, Docker up,
/// 10/10 ports listening". Times in it are local; a failure the agent
/// printed shows as plain_failure()'s sentence (its raw text is in details()).
std::string summary(const Status& status);

/// Further lines for a person ("Claim code: …", "Last heartbeat: …",
/// "Last error: …"), each without a line break.
std::vector<std::string> details(const Status& status, std::int64_t now);

/// How long a claim code expiring at `expires_at` has left at `now` (unix
/// seconds): "14:05 left" (minutes and seconds), "2:14:05 left" (from an
/// hour), "valid until 2029-12-31 00:00:00" (from a day, in local time),
/// "expired", or "" when the expiry is not known (0).
std::string time_left(std::int64_t expires_at, std::int64_t now);

/// The claim page's address for the QR code and the browser: the printed
/// address with "?code=" and the code when it is the service's claim page
/// as the agent makes it from its server (a web address whose path ends in
/// "/app", with no query or fragment) and the code is fresh and made of
/// letters, digits and '-'. The stand-in service's page fills its field from
/// it, so that a phone user need not type the code; a page that does not know
/// the parameter ignores it. Anything else: the address as printed.
std::string claim_page_address(const Claim& claim);

/// The claim window's buttons that Enter may press.
enum class ClaimButton { open_page, copy_code, new_code };

/// What the claim window shows for `claim` at `now`, beside the code.
struct ClaimPanel {
  bool shows_qr = false;         // the QR code of the address
  std::string note;              // in the QR code's place when it is not shown
  bool can_open = false;         // the button that opens the page
  bool can_copy = false;         // an expired code claims nothing: not offered
  bool offers_new_code = false;  // "Get a new code", below the time line, once the code expired
  ClaimButton default_button = ClaimButton::open_page;  // what Enter presses
  std::string time_line;         // time_left(), or that the code expired
  bool operator==(const ClaimPanel&) const = default;
};
/// `qr_fits`: whether the address fits in a QR code at all.
ClaimPanel claim_panel(const Claim& claim, bool qr_fits, std::int64_t now);

enum class IconColour { starting, ok, attention, error, paused };
IconColour icon_colour(State state);

/// The most code points a tooltip shows (Windows keeps 127 UTF-16 units).
inline constexpr std::size_t kTooltipLimit = 120;
/// "Tallowmere Agent — " and the summary, cut to kTooltipLimit code points.
std::string tooltip(const Status& status);

/// The most code points of the menu's state line: a menu that wide still
/// fits beside the notification area.
inline constexpr std::size_t kStateLineLimit = 60;
/// The menu's first line: for a failure its plain sentence, else the
/// summary, cut to kStateLineLimit (the whole is in the tooltip's details
/// and --status).
std::string state_line(const Status& status);

enum class MenuCommand {
  state_line,  // disabled: shows the state
  separator,
  open_claim_page,
  copy_claim_code,
  check_claim,  // "I have entered the code — check now": registers to learn whether it is claimed
  new_claim_code,
  open_log_folder,
  save_diagnostics,
  quit,
  install_update,  // the update the menu offers
  check_updates,
  claim_balloon,  // no menu entry: a click on the notification of a claim code
  // A problem of the node checks: a click opens its settings page, or shows its fix.
  fix_ports_bound,
  fix_firewall,
  fix_third_party_firewall,
  fix_sleep,
  fix_restart,
  fix_docker_access,
  fix_wsl,
};

struct MenuItem {
  MenuCommand command;
  std::string text;
  bool enabled = true;
  bool operator==(const MenuItem&) const = default;
};

/// The icon's menu, top to bottom: the state, the checks' problems with their
/// fixes (below the claim while the PC waits for it), the claim, the
/// updates (`update_items`, TrayUpdates::menu_items(), as a group of their
/// own), the folders, quit. The claim page entry is enabled only for a fresh
/// code whose address is_web_address().
std::vector<MenuItem> menu_items(const Status& status, const std::vector<MenuItem>& update_items = {});

/// A page of Windows' settings, handed to the shell as it stands: `target`
/// (an ms-settings: address or a program) and its `parameters`. Only these
/// fixed pages are ever opened.
struct SettingsPage {
  std::string_view target;
  std::string_view parameters;
  bool operator==(const SettingsPage&) const = default;
};

/// The settings page a problem's menu entry opens; nothing for a command
/// that is no problem's, or a problem whose fix lies outside Windows'
/// settings (Docker Desktop, an administrator's prompt): its entry shows the
/// whole fix instead.
std::optional<SettingsPage> settings_page(MenuCommand command);
/// The check whose problem `command`'s entry is; nothing for other commands.
std::optional<std::string_view> problem_check(MenuCommand command);
/// The state line's words for the problem of check `id`.
std::string_view problem_phrase(std::string_view id);

struct Balloon {
  std::string title;
  std::string text;
  bool error = false;             // shown with the error mark
  bool opens_claim_page = false;  // a click opens the claim page
  bool operator==(const Balloon&) const = default;
};

/// Decides the notifications: one for each new claim code, one when a PC
/// known unclaimed turns claimed, one when the state turns to an error
/// colour, and one when a problem of the checks first turns the icon (once
/// per problem, until it clears). After an error notification the next one
/// waits until the agent has been heard from in a good state again, so an
/// agent that keeps failing to start does not notify at every attempt.
class Notifier {
 public:
  std::optional<Balloon> after(const Status& status);

 private:
  /// One notification for the problems that turn the icon and were not told yet.
  std::optional<Balloon> problems_balloon(const Status& status);

  std::string announced_code_;
  std::optional<bool> claimed_;
  bool error_announced_ = false;
  std::vector<std::string> announced_problems_;  // ids
};

}  // namespace tallowmere::launcher

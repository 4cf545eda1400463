#include "launcher/tray_updates.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"
#include "base/system.hpp"
#include "launcher/texts.hpp"

namespace tallowmere::launcher {

namespace {

constexpr std::string_view kCopyPrefix = "tallowmere-agentw-update-";
constexpr std::string_view kCopySuffix = ".exe";

constexpr bool is_separator(char c) { return c == '\\' || c == '/'; }

/// `path` without its last part and the separators before it.
std::string_view folder_of(std::string_view path) {
  while (!path.empty() && !is_separator(path.back())) path.remove_suffix(1);
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  return path;
}

/// `path` with one kind of separator and none at its end.
std::string folder_key(std::string_view path) {
  std::string key(path);
  std::ranges::replace(key, '/', '\\');
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return key;
}

/// The same folder as Windows sees it: letter case and either separator alike.
bool same_folder(std::string_view a, std::string_view b) { return ascii::iequals(folder_key(a), folder_key(b)); }

Balloon notice(std::string text, bool error) {
  return Balloon{.title = "Tallowmere Agent", .text = std::move(text), .error = error, .opens_claim_page = false};
}

std::string_view in_language(const std::string& english, const std::string& chinese) {
  return current_language() == Language::chinese && !chinese.empty() ? chinese : english;
}

/// One line of the failure file: a reason's own line breaks would shift the lines after it.
std::string one_line(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

}  // namespace

std::optional<Balloon> TrayUpdates::checked(const UpdateCheck& check, CheckCause cause, std::int64_t now) {
  checking_ = false;
  const bool requested = cause == CheckCause::requested;
  switch (check.state) {
    case UpdateState::offered: {
      const std::string& version = check.offer.version;
      // Declined or failed today (the launcher started again after it):
      // the next day's check or the owner's request offers it again.
      if (version == declined_ && cause == CheckCause::first) return std::nullopt;
      declined_.clear();
      offered_ = version;
      const bool announced_today = version == announced_ && now - announced_at_ < kUpdateBalloonEvery;
      if (announced_today && !requested) return std::nullopt;
      announced_ = version;
      announced_at_ = now;
      return notice(say(Text::balloon_update_available, {version, say(Text::menu_install_update, {version})}), false);
    }
    case UpdateState::current:
      offered_.reset();
      if (!requested) return std::nullopt;
      return notice(say(Text::balloon_up_to_date, {check.offer.version}), false);
    case UpdateState::refused:
      // What the server says now cannot be trusted: nothing to install from it.
      offered_.reset();
      if (!requested) return std::nullopt;
      return notice(say(Text::balloon_update_refused, {in_language(check.reason, check.reason_zh)}), true);
    case UpdateState::failed:
      // Not heard from the server: a verified offer stands.
      if (!requested) return std::nullopt;
      return notice(say(Text::balloon_update_check_failed, {in_language(check.reason, check.reason_zh)}), true);
  }
  return std::nullopt;
}

Balloon TrayUpdates::install_failed(std::string_view version, std::string_view why) {
  installing_ = false;
  if (offered_ == version) offered_.reset();
  declined_ = version;
  return notice(say(Text::balloon_update_failed, {version, why}), true);
}

std::vector<MenuItem> TrayUpdates::menu_items() const {
  std::vector<MenuItem> items;
  if (offered_) {
    items.push_back({MenuCommand::install_update, say(Text::menu_install_update, {*offered_}), !installing_});
  }
  const bool can_check = !checking_ && !installing_;
  items.push_back({MenuCommand::check_updates, std::string(text(Text::menu_check_updates)), can_check});
  return items;
}

std::string update_failure_text(const UpdateFailure& failure) {
  return one_line(failure.version) + "\n" + std::to_string(failure.at) + "\n" + one_line(failure.reason) + "\n" +
         one_line(failure.reason_zh) + "\n";
}

std::optional<UpdateFailure> parse_update_failure(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() != 4 || lines[0].empty()) return std::nullopt;
  const auto at = ascii::parse_decimal<std::int64_t>(lines[1]);
  if (!at) return std::nullopt;
  return UpdateFailure{.version = std::string(lines[0]),
                       .at = *at,
                       .reason = std::string(lines[2]),
                       .reason_zh = std::string(lines[3])};
}

std::optional<std::string> updates_folder() {
  const auto local = sys::environment_variable("LOCALAPPDATA");
  if (!local || local->empty()) return std::nullopt;
  return paths::to_utf8(paths::from_utf8(*local) / "Tallowmere" / "updates");
}

std::string update_failure_file(const std::string& folder) {
  return paths::to_utf8(paths::from_utf8(folder) / "failed-update.txt");
}

std::string update_copy_name(unsigned long process_id) {
  return std::string(kCopyPrefix) + std::to_string(process_id) + std::string(kCopySuffix);
}

bool is_update_copy(std::string_view file_name) {
  const std::string name = ascii::to_lower(file_name);
  if (!name.starts_with(kCopyPrefix) || !name.ends_with(kCopySuffix)) return false;
  const std::string_view id =
      std::string_view(name).substr(kCopyPrefix.size(), name.size() - kCopyPrefix.size() - kCopySuffix.size());
  return ascii::parse_decimal<unsigned long>(id).has_value();
}

bool needs_update_copy(std::string_view program, std::string_view updates_folder) {
  return !same_folder(folder_of(program), updates_folder);
}

std::string launcher_to_restart(std::string_view launcher_flag, std::string_view program) {
  return std::string(strings::is_blank(launcher_flag) ? program : launcher_flag);
}

std::string_view failure_reason(const UpdateFailure& failure) {
  return in_language(failure.reason, failure.reason_zh);
}

}  // namespace tallowmere::launcher

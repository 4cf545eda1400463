// The launcher's notification-area icon on Windows: one icon per state
// colour, a one-line tooltip, balloons from the Notifier, and the menu of
// menu_items(), all on the launcher's hidden window.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <windows.h>

#include "launcher/state_icon_windows.hpp"
#include "launcher/status.hpp"
#include "launcher/status_view.hpp"

namespace tallowmere::launcher {

/// The window message the icon sends its events with.
inline constexpr UINT kTrayMessage = WM_APP + 1;

class Tray {
 public:
  /// Adds the icon to `window`'s notification area (NOTIFYICON_VERSION_4).
  /// Without a notification area (no Explorer yet) the icon comes with the
  /// TaskbarCreated message.
  explicit Tray(HWND window);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  /// Shows `status`: colour and tooltip, and a balloon when the Notifier says so.
  void show(const Status& status);

  /// The menu's entries for updates (TrayUpdates::menu_items()), from the next menu on.
  void set_update_items(std::vector<MenuItem> items) { update_items_ = std::move(items); }
  /// Shows `balloon` now; a click on it does nothing.
  void notify(const Balloon& balloon);

  /// What a message to the window means for the icon. `message` was sent to
  /// the window with `wparam` and `lparam`; returns the menu command the user
  /// chose, or nothing (also for messages that are not the icon's).
  std::optional<MenuCommand> handle(UINT message, WPARAM wparam, LPARAM lparam);

  /// The page the last claim balloon points to, for a click on it.
  bool balloon_opens_claim_page() const { return balloon_opens_claim_page_; }

 private:
  void add();
  std::optional<MenuCommand> popup_menu(POINT at);

  HWND window_;
  UINT taskbar_created_;
  Status shown_;
  bool added_ = false;
  bool balloon_opens_claim_page_ = false;
  Notifier notifier_;
  std::vector<MenuItem> update_items_;
  OwnedIcon icon_;  // the icon last handed to the shell
};

}  // namespace tallowmere::launcher
